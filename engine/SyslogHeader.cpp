#include "SyslogHeader.h"

#include "MonthName.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

// RFC 5424's bound on a host name; a longer first word is no host.
constexpr std::size_t MaxHost = 255;
// Its bound on APP-NAME, PROCID and MSGID is 128 at most.
constexpr std::size_t MaxField = 128;
// rsyslog takes tags of up to 511 bytes; a longer run without ":" or a
// space is no tag, and no record is lost into one.
constexpr std::size_t MaxTag = 511;

// Every header is read for every record, so its fields are looked at
// eight bytes at a time where eight are left in the line. The word tests
// below flag bytes in their high bits; the lowest flag is exact (a borrow
// or carry can only raise false ones above it).
constexpr std::uint64_t Ones = 0x0101010101010101ull;
constexpr std::uint64_t Highs = 0x8080808080808080ull;

std::uint64_t Load8(const char* P)
{
    std::uint64_t W;
    std::memcpy(&W, P, 8);
    return W;
}

std::uint64_t ZeroBytes(std::uint64_t W)
{
    return (W - Ones) & ~W & Highs;
}

// The bytes below '!' or above '~', the space among them: no part of a host.
std::uint64_t Unprintable(std::uint64_t W)
{
    return ((W - '!' * Ones) | (W + Ones) | W) & Highs;
}

// The bytes that end a tag.
std::uint64_t TagEnds(std::uint64_t W)
{
    return ZeroBytes(W ^ (':' * Ones)) | ZeroBytes(W ^ (' ' * Ones));
}

// The bytes that are no digit, flagged in their high halves.
std::uint64_t NonDigits(std::uint64_t W)
{
    // A digit is now 0 to 9: no high half, even with 6 added.
    const std::uint64_t X = W ^ ('0' * Ones);
    return (X | (X + 6 * Ones)) & 0xF0F0F0F0F0F0F0F0ull;
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// The bytes from P before the first that Flags (a word test) or Stops (the
// same test for one byte) flags, or End; at most Limit + 1 bytes are looked
// at, so a longer run gives a length above Limit.
template <typename TFlags, typename TStops>
std::size_t RunBefore(const char* P, const char* End, std::size_t Limit, TFlags Flags, TStops Stops)
{
    const std::size_t Room = std::min(static_cast<std::size_t>(End - P), Limit + 1);
    std::size_t N = 0;
    for (; N + 8 <= Room; N += 8)
        if (const std::uint64_t F = Flags(Load8(P + N)))
            return N + static_cast<std::size_t>(std::countr_zero(F)) / 8;
    while (N < Room && !Stops(P[N]))
        ++N;
    return N;
}

// Eight bytes of a fixed shape: 'D' stands for a digit, '?' for any byte,
// anything else for itself.
struct TShape {
    std::uint64_t Digits = 0;
    std::uint64_t Fixed = 0;
    std::uint64_t Value = 0;
    constexpr explicit TShape(const char* Pattern) // eight bytes
    {
        for (int I = 0; I < 8; ++I) {
            const std::uint64_t Byte = 0xFFull << (8 * I);
            if (Pattern[I] == 'D') {
                Digits |= Byte;
            } else if (Pattern[I] != '?') {
                Fixed |= Byte;
                Value |= static_cast<std::uint64_t>(static_cast<unsigned char>(Pattern[I])) << (8 * I);
            }
        }
    }
    // Not zero when W does not fit.
    std::uint64_t Misfit(std::uint64_t W) const { return ((W & Fixed) ^ Value) | (NonDigits(W) & Digits); }
    // P must have eight bytes.
    bool Fits(const char* P) const { return Misfit(Load8(P)) == 0; }
};

constexpr TShape Date("DDDD-DD-");       // YYYY-MM-
constexpr TShape DayAndTime("DDTDD:DD"); // DDThh:mm
constexpr TShape Time("DD:DD:DD");       // hh:mm:ss

// "<PRI>" when Line has one: 1 to 3 digits, at most 191. False for a "<"
// that does not begin one.
bool SkipPriority(const char*& P, const char* End)
{
    if (P == End || *P != '<')
        return true;
    const char* Q = P + 1;
    int Value = 0;
    while (Q < End && IsDigit(*Q) && Q - P <= 3)
        Value = Value * 10 + (*Q++ - '0');
    if (Q == P + 1 || Q == End || *Q != '>' || Value > 191)
        return false;
    P = Q + 1;
    return true;
}

// "YYYY-MM-DDThh:mm:ss", a fraction of 1 to 9 digits, then "Z" or "+hh:mm".
bool SkipRfc3339(const char*& P, const char* End)
{
    const char* S = P;
    if (End - S < 20 || !Date.Fits(S) || !DayAndTime.Fits(S + 8) || !Time.Fits(S + 11))
        return false;
    S += 19;
    if (*S == '.') {
        const std::size_t Digits = RunBefore(++S, End, 9, NonDigits, [](char C) { return !IsDigit(C); });
        if (Digits == 0 || Digits > 9)
            return false;
        S += Digits;
    }
    if (S < End && *S == 'Z')
        ++S;
    else if (End - S >= 6 && (*S == '+' || *S == '-') && IsDigit(S[1]) && IsDigit(S[2]) && S[3] == ':' &&
             IsDigit(S[4]) && IsDigit(S[5]))
        S += 6;
    else
        return false;
    P = S;
    return true;
}

// "Mmm dd hh:mm:ss", the day perhaps with a space for its first digit.
bool SkipRfc3164Time(const char*& P, const char* End)
{
    const char* const S = P;
    if (End - S < 15 || MonthName::Number(S) == 0 || S[3] != ' ' || (S[4] != ' ' && !IsDigit(S[4])) ||
        !IsDigit(S[5]) || S[6] != ' ' || !Time.Fits(S + 7))
        return false;
    P = S + 15;
    return true;
}

// A word of 1 to Max printable ASCII bytes, ended by a space or the end.
bool TakeWord(const char*& P, const char* End, std::size_t Max, std::string_view& Word)
{
    const std::size_t Length = RunBefore(P, End, Max, Unprintable, [](char C) { return C < '!' || C > '~'; });
    if (Length == 0 || Length > Max || (P + Length < End && P[Length] != ' '))
        return false;
    Word = {P, Length};
    P += Length;
    return true;
}

bool TakeSpace(const char*& P, const char* End)
{
    if (P == End || *P != ' ')
        return false;
    ++P;
    return true;
}

// "-" stands for no host.
std::string_view HostOf(std::string_view Word)
{
    return Word.size() == 1 && Word[0] == '-' ? std::string_view() : Word;
}

// RFC 3164 and rsyslog's file formats behind the time stamp: " HOST TAG"
// and the message.
bool ReadHostAndTag(const char* Begin, const char* P, const char* End, TSyslogHeader& Header)
{
    std::string_view Host;
    if (!TakeSpace(P, End) || !TakeWord(P, End, MaxHost, Host) || !TakeSpace(P, End))
        return false;
    Header.Host = HostOf(Host);
    // The tag, which may run to the end (a header without a message).
    const std::size_t Tag = RunBefore(P, End, MaxTag, TagEnds, [](char C) { return C == ':' || C == ' '; });
    if (Tag == 0 || Tag > MaxTag)
        return false;
    const char* Q = P + Tag;
    if (Q < End && *Q == ':') {
        if (++Q < End && *Q == ' ')
            ++Q;
    } else if (Q < End) {
        ++Q; // the space that ends the tag
    }
    Header.MessageStart = static_cast<std::size_t>(Q - Begin);
    return true;
}

// RFC 5424's structured data: "-", or elements "[ID NAME="VALUE" ...]" in
// whose values '"', '\' and ']' are escaped with '\'.
bool SkipStructuredData(const char*& P, const char* End)
{
    if (P < End && *P == '-') {
        ++P;
        return true;
    }
    if (P == End || *P != '[')
        return false;
    while (P < End && *P == '[') {
        ++P;
        bool Quoted = false;
        for (;;) {
            if (P == End)
                return false;
            const char C = *P++;
            if (Quoted && C == '\\') {
                if (P == End)
                    return false;
                ++P;
            } else if (C == '"') {
                Quoted = !Quoted;
            } else if (C == ']' && !Quoted) {
                break;
            }
        }
    }
    return true;
}

// RFC 5424 behind "VERSION ": the time stamp, host, app name, process and
// message ids, the structured data, and the message after a space.
bool ReadRfc5424(const char* Begin, const char* P, const char* End, TSyslogHeader& Header)
{
    if (P < End && *P == '-')
        ++P;
    else if (!SkipRfc3339(P, End))
        return false;
    std::string_view Host, Field;
    if (!TakeSpace(P, End) || !TakeWord(P, End, MaxHost, Host))
        return false;
    for (int I = 0; I < 3; ++I)
        if (!TakeSpace(P, End) || !TakeWord(P, End, MaxField, Field))
            return false;
    if (!TakeSpace(P, End) || !SkipStructuredData(P, End))
        return false;
    if (P < End && !TakeSpace(P, End))
        return false;
    // The byte-order mark that may open a UTF-8 message is the header's.
    if (End - P >= 3 && std::memcmp(P, "\xEF\xBB\xBF", 3) == 0)
        P += 3;
    Header.Host = HostOf(Host);
    Header.MessageStart = static_cast<std::size_t>(P - Begin);
    return true;
}

} // namespace

bool ReadAnySyslogHeader(std::string_view Line, TSyslogHeader& Header)
{
    const char* const Begin = Line.data();
    const char* const End = Begin + Line.size();
    const char* P = Begin;
    if (!SkipPriority(P, End) || P == End)
        return false;
    if (IsDigit(*P)) {
        // RFC 5424's version, 1 to 3 digits and a space, or a year.
        if (P + 1 < End && P[1] == ' ')
            return ReadRfc5424(Begin, P + 2, End, Header);
        if (P + 2 < End && IsDigit(P[1]) && P[2] == ' ')
            return ReadRfc5424(Begin, P + 3, End, Header);
        if (P + 3 < End && IsDigit(P[1]) && IsDigit(P[2]) && P[3] == ' ')
            return ReadRfc5424(Begin, P + 4, End, Header);
        return SkipRfc3339(P, End) && ReadHostAndTag(Begin, P, End, Header);
    }
    return SkipRfc3164Time(P, End) && ReadHostAndTag(Begin, P, End, Header);
}
