// One xz stream (the .xz file format) read with liblzma, all of its blocks.
// The stream padding that may follow it is TCompressedInput's to pass over.
#pragma once

#include "MemberReader.h"

#include <lzma.h>

class TXzReader : public TBufferedMemberReader {
public:
    explicit TXzReader(TStream& AStream);
    ~TXzReader() override;

    // The most memory a stream may need to be decoded: 256 MiB, four times
    // what xz -9 needs (its dictionary of 64 MiB). A stream that needs more
    // is refused before its dictionary is allocated.
    static constexpr std::uint64_t MemoryLimit = 256ull << 20;

protected:
    TStep Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken, unsigned char* Out,
                 std::size_t OutLength, std::size_t& Given, std::string& Failure) override;
    void ResetDecoder() override;

private:
    lzma_stream FLzma;
};
