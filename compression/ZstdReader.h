// One zstd frame (RFC 8878) read with libzstd; a skippable frame (pzstd
// writes them before its frames) is passed over and holds no text.
#pragma once

#include "MemberReader.h"

struct ZSTD_DCtx_s;

class TZstdReader : public TBufferedMemberReader {
public:
    explicit TZstdReader(TStream& AStream);
    ~TZstdReader() override;

    // The largest window a frame may ask for, as a power of two: 128 MiB,
    // what zstd's own decoder allows without --memory. A frame asking for
    // more is refused before anything is allocated for it.
    static constexpr int MaxWindowLog = 27;

protected:
    TStep Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken, unsigned char* Out,
                 std::size_t OutLength, std::size_t& Given, std::string& Failure) override;
    void ResetDecoder() override;

private:
    // A frame header is at most this long.
    static constexpr std::size_t HeaderLength = 18;

    ZSTD_DCtx_s* FContext;
    unsigned char FHeader[HeaderLength]; // the first bytes of the frame
    std::size_t FHeaderHeld = 0;
    std::uint64_t FFrameText = 0;        // bytes of text the frame gave
};
