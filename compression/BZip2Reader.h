// One bzip2 stream read with libbz2, all of its blocks. pbzip2 and
// concatenated files hold many streams; TCompressedInput joins them.
#pragma once

#include "MemberReader.h"

#include <bzlib.h>

class TBZip2Reader : public TBufferedMemberReader {
public:
    explicit TBZip2Reader(TStream& AStream);
    ~TBZip2Reader() override;

protected:
    TStep Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken, unsigned char* Out,
                 std::size_t OutLength, std::size_t& Given, std::string& Failure) override;
    void ResetDecoder() override;

private:
    void StartDecoder();

    bz_stream FBz;
    bool FDecoding = false; // libbz2's state is allocated
};
