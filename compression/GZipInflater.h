// Inflates a series of gzip members from compressed bytes as they arrive
// (a pipe that a server writes now and then). Unlike TGZipReader, which
// reads until it has filled what it was asked for, it inflates whatever it
// has been given at once and never waits for more, so the records of a
// quiet server are not held back by the bytes that have not come yet.
//
// Usage: Feed bytes, call Inflate until it returns 0, Feed the next bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>

struct inflate_state;

class TGZipInflater {
public:
    TGZipInflater();
    ~TGZipInflater();
    TGZipInflater(const TGZipInflater&) = delete;
    TGZipInflater& operator=(const TGZipInflater&) = delete;

    // Hands over the next compressed bytes; they are read in place and must
    // stay as they are until Inflate has returned 0. Only then may the next
    // bytes be fed.
    void Feed(const void* Data, std::size_t Size);
    // Inflates what has been fed into Buffer; returns the number of bytes
    // made, fewer than Count only when everything fed has been used, 0 when
    // nothing more can be made of it. Checks each member's trailer. A
    // damaged stream raises EGZipError or EZLibError, once what was made
    // before the damage has been returned.
    std::size_t Inflate(void* Buffer, std::size_t Count);

    // Bytes that follow a member and are no gzip member end the series:
    // they are not read (as gzip -d ignores trailing garbage).
    bool Ended() const { return FEnded; }
    // A member has begun and not ended: an input that stops here is cut short.
    bool InsideMember() const { return FInside; }

private:
    void InflateSome(void* Buffer, std::size_t Count, std::size_t& Made);

    std::unique_ptr<inflate_state> FState;
    const std::uint8_t* FFed = nullptr;   // fed bytes not yet given to ISA-L
    std::size_t FFedLeft = 0;
    const std::uint8_t* FPiece = nullptr; // where ISA-L's current input began
    bool FInside = false;
    bool FHeldMagic = false;              // a member's first byte came last, alone
    bool FEnded = false;
    std::exception_ptr FDamage;           // raised again by every later call
};
