/*
 * Decodes a bzip2 stream through libbz2 for the buffered member reader base, which hands Decode
 * input and output windows and calls ResetDecoder to begin a fresh stream; FDecoding tracks
 * whether libbz2's state is allocated, so it is freed once.
 */
#include "BZip2Reader.h"

#include "VekExceptions.h"

#include <algorithm>
#include <climits>
#include <new>

namespace {

// bzip2's own words for libbz2's results.
const char* BZip2ErrorText(int Code)
{
    switch (Code) {
    case BZ_MEM_ERROR: return "out of memory";
    case BZ_DATA_ERROR: return "data integrity (CRC) error in data";
    case BZ_DATA_ERROR_MAGIC: return "bad magic number";
    case BZ_CONFIG_ERROR: return "the library has been mis-compiled";
    default: return "internal error";
    }
}

} // namespace

TBZip2Reader::TBZip2Reader(TStream& AStream) : TBufferedMemberReader(AStream, "bzip2"), FBz{}
{
    StartDecoder();
}

TBZip2Reader::~TBZip2Reader()
{
    // False when initialisation threw, so the state is never ended uninitialised.
    if (FDecoding)
        BZ2_bzDecompressEnd(&FBz);
}

void TBZip2Reader::StartDecoder()
{
    FBz = bz_stream{}; // libbz2's own allocator
    // Verbosity 0, and small 0 picks libbz2's faster, larger-memory decoder.
    const int R = BZ2_bzDecompressInit(&FBz, 0, 0);
    if (R == BZ_MEM_ERROR)
        throw std::bad_alloc();
    if (R != BZ_OK)
        throw ECompressionError(std::string("bzip2: ") + BZip2ErrorText(R));
    FDecoding = true;
}

TBZip2Reader::TStep TBZip2Reader::Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken,
                                         unsigned char* Out, std::size_t OutLength, std::size_t& Given,
                                         std::string& Failure)
{
    bz_stream& S = FBz;
    // libbz2 counts in unsigned int; the buffers here are far smaller.
    const auto InCount = static_cast<unsigned>(std::min<std::size_t>(InLength, UINT_MAX));
    const auto OutCount = static_cast<unsigned>(std::min<std::size_t>(OutLength, UINT_MAX));
    // libbz2 does not write through next_in.
    S.next_in = const_cast<char*>(reinterpret_cast<const char*>(In));
    S.avail_in = InCount;
    S.next_out = reinterpret_cast<char*>(Out);
    S.avail_out = OutCount;
    // Stops right after the stream's last byte.
    const int R = BZ2_bzDecompress(&S);
    // Counts consumed and produced come from what libbz2 left, e.g. InCount 4096 with avail_in 96
    // gives Taken 4000.
    Taken = InCount - S.avail_in;
    Given = OutCount - S.avail_out;
    // No pointer into the caller's buffers outlives the call.
    S.next_in = nullptr;
    S.next_out = nullptr;
    if (R == BZ_OK)
        return TStep::Going;
    if (R == BZ_STREAM_END)
        return TStep::End;
    Failure = std::string("bzip2: ") + BZip2ErrorText(R);
    return TStep::Failed;
}

void TBZip2Reader::ResetDecoder()
{
    // Cleared first, so a throwing StartDecoder leaves the destructor nothing to end twice.
    FDecoding = false;
    BZ2_bzDecompressEnd(&FBz);
    StartDecoder();
}
