#include "GZipInflater.h"

#include "ZLibStreams.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The words TGZipReader uses for the same faults.
std::string FailureText(int IsalCode)
{
    switch (IsalCode) {
    case ISAL_INCORRECT_CHECKSUM: return "checksum error";
    case ISAL_UNSUPPORTED_METHOD: return "no deflate compression";
    case ISAL_INVALID_WRAPPER: return "invalid gzip header";
    default: return ZLibErrorText(Z_DATA_ERROR);
    }
}

} // namespace

TGZipInflater::TGZipInflater(TStream& AStream)
    : TBufferedMemberReader(AStream, "gzip"), FState(std::make_unique<inflate_state>())
{
    ResetDecoder();
}

TGZipInflater::~TGZipInflater() = default;

void TGZipInflater::ResetDecoder()
{
    isal_inflate_init(FState.get());
    FState->crc_flag = ISAL_GZIP;
}

TGZipInflater::TStep TGZipInflater::Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken,
                                           unsigned char* Out, std::size_t OutLength, std::size_t& Given,
                                           std::string& Failure)
{
    inflate_state& S = *FState;
    // ISA-L counts in 32 bits; the buffers here are far smaller.
    const auto InCount = static_cast<std::uint32_t>(std::min<std::size_t>(InLength, std::numeric_limits<std::uint32_t>::max()));
    const auto Room = static_cast<std::uint32_t>(std::min<std::size_t>(OutLength, std::numeric_limits<std::uint32_t>::max()));
    S.next_in = const_cast<unsigned char*>(In); // ISA-L does not write through it
    S.avail_in = InCount;
    S.next_out = Out;
    S.avail_out = Room;
    const int R = isal_inflate(&S);
    Taken = InCount - S.avail_in;
    Given = Room - S.avail_out;
    if (R < 0 || R == ISAL_NEED_DICT) {
        Failure = FailureText(R);
        return TStep::Failed;
    }
    if (S.block_state != ISAL_BLOCK_FINISH)
        return TStep::Going;
    // The trailer is checked. Whole bytes ISA-L took into its bit buffer
    // belong to what follows the member.
    const std::size_t Back = std::min<std::size_t>(static_cast<std::size_t>(std::max(S.read_in_length, 0)) / 8, Taken);
    Taken -= Back;
    S.read_in_length = 0;
    return TStep::End;
}
