/*
 * Decodes one xz stream with liblzma on behalf of TBufferedMemberReader. Decode points the
 * lzma_stream at the given buffers for a single lzma_code call and maps the result to Going, End
 * or Failed. ResetDecoder starts a new stream decoder on the same lzma_stream once a stream has
 * ended. Decoder memory is capped at MemoryLimit.
 */
#include "XzReader.h"

#include "VekExceptions.h"

#include <new>

namespace {

// xz's own words for liblzma's results.
const char* XzErrorText(lzma_ret Code)
{
    switch (Code) {
    case LZMA_MEM_ERROR: return "Cannot allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "Memory usage limit reached";
    case LZMA_FORMAT_ERROR: return "File format not recognized";
    case LZMA_OPTIONS_ERROR: return "Unsupported options";
    case LZMA_DATA_ERROR: return "Compressed data is corrupt";
    case LZMA_BUF_ERROR: return "Unexpected end of input";
    default: return "Internal error (bug)";
    }
}

// A decoder of one stream: it stops right after the stream's footer.
void StartDecoder(lzma_stream& Stream)
{
    // Flags are 0, with MemoryLimit as the cap. An allocation failure is raised as std::bad_alloc,
    // and any other failure as ECompressionError.
    const lzma_ret R = lzma_stream_decoder(&Stream, TXzReader::MemoryLimit, 0);
    if (R == LZMA_MEM_ERROR)
        throw std::bad_alloc();
    if (R != LZMA_OK)
        throw ECompressionError(std::string("xz: ") + XzErrorText(R));
}

} // namespace

TXzReader::TXzReader(TStream& AStream) : TBufferedMemberReader(AStream, "xz"), FLzma(LZMA_STREAM_INIT)
{
    StartDecoder(FLzma);
}

TXzReader::~TXzReader()
{
    lzma_end(&FLzma);
}

TXzReader::TStep TXzReader::Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken,
                                   unsigned char* Out, std::size_t OutLength, std::size_t& Given,
                                   std::string& Failure)
{
    lzma_stream& S = FLzma;
    S.next_in = In;
    S.avail_in = InLength;
    S.next_out = Out;
    S.avail_out = OutLength;
    const lzma_ret R = lzma_code(&S, LZMA_RUN);
    // With InLength 32768 and avail_in 1000 left over, Taken is 31768; Given is derived from
    // avail_out in the same way.
    Taken = InLength - S.avail_in;
    Given = OutLength - S.avail_out;
    // Clearing these means the stream keeps no pointers into the caller's buffers between calls.
    S.next_in = nullptr;
    S.next_out = nullptr;
    switch (R) {
    case LZMA_OK:
    case LZMA_BUF_ERROR: // no progress twice in a row: it needs more input
        return TStep::Going;
    case LZMA_STREAM_END:
        return TStep::End;
    case LZMA_MEMLIMIT_ERROR:
        // The need is rounded up to whole MiB: one byte over 300 MiB is reported as 301.
        Failure = std::string("xz: ") + XzErrorText(R) + " (the stream needs " +
                  std::to_string((lzma_memusage(&S) + (1u << 20) - 1) >> 20) + " MiB, more than 256 MiB)";
        return TStep::Failed;
    default:
        Failure = std::string("xz: ") + XzErrorText(R);
        return TStep::Failed;
    }
}

void TXzReader::ResetDecoder()
{
    StartDecoder(FLzma); // keeps what it has allocated where it can
}
