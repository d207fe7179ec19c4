// One gzip member inflated with ISA-L from the compressed bytes that have
// arrived (a pipe that a server writes now and then). Unlike TGZipReader,
// which reads until it has filled what it was asked for, it gives whatever
// it has inflated before it asks the stream underneath for more, so the
// records of a quiet server are not held back by bytes that have not come
// yet. ISA-L reads the header and checks the trailer; a member whose data
// stops anywhere before the trailer's last byte is cut short.
#pragma once

#include "MemberReader.h"

#include <memory>

struct inflate_state;

class TGZipInflater : public TBufferedMemberReader {
public:
    explicit TGZipInflater(TStream& AStream);
    ~TGZipInflater() override;

protected:
    TStep Decode(const unsigned char* In, std::size_t InLength, std::size_t& Taken, unsigned char* Out,
                 std::size_t OutLength, std::size_t& Given, std::string& Failure) override;
    void ResetDecoder() override;

private:
    std::unique_ptr<inflate_state> FState;
};
