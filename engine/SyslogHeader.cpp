#include "SyslogHeader.h"

#include "MonthName.h"

#include <cstring>

namespace {

// RFC 5424's bound on a host name; a longer first word is no host.
constexpr std::size_t MaxHost = 255;
// Its bound on APP-NAME, PROCID and MSGID is 128 at most.
constexpr std::size_t MaxField = 128;
// rsyslog takes tags of up to 511 bytes; a longer run without ":" or a
// space is no tag, and no record is lost into one.
constexpr std::size_t MaxTag = 511;

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

bool AllDigits(const char* P, std::size_t Count)
{
    for (std::size_t I = 0; I < Count; ++I)
        if (!IsDigit(P[I]))
            return false;
    return true;
}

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
    if (End - S < 20 || !AllDigits(S, 4) || S[4] != '-' || !AllDigits(S + 5, 2) || S[7] != '-' ||
        !AllDigits(S + 8, 2) || S[10] != 'T' || !AllDigits(S + 11, 2) || S[13] != ':' || !AllDigits(S + 14, 2) ||
        S[16] != ':' || !AllDigits(S + 17, 2))
        return false;
    S += 19;
    if (*S == '.') {
        const char* const Digits = ++S;
        while (S < End && IsDigit(*S) && S - Digits < 9)
            ++S;
        if (S == Digits)
            return false;
    }
    if (S < End && *S == 'Z')
        ++S;
    else if (End - S >= 6 && (*S == '+' || *S == '-') && AllDigits(S + 1, 2) && S[3] == ':' && AllDigits(S + 4, 2))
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
        !IsDigit(S[5]) || S[6] != ' ' || !AllDigits(S + 7, 2) || S[9] != ':' || !AllDigits(S + 10, 2) ||
        S[12] != ':' || !AllDigits(S + 13, 2))
        return false;
    P = S + 15;
    return true;
}

// A word of 1 to Max printable ASCII bytes up to the next space or the end.
bool TakeWord(const char*& P, const char* End, std::size_t Max, std::string_view& Word)
{
    const char* Q = P;
    while (Q < End && *Q != ' ' && static_cast<std::size_t>(Q - P) <= Max) {
        if (*Q < '!' || *Q > '~')
            return false;
        ++Q;
    }
    const std::size_t Length = static_cast<std::size_t>(Q - P);
    if (Length == 0 || Length > Max)
        return false;
    Word = {P, Length};
    P = Q;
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
    return Word == "-" ? std::string_view() : Word;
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
    const std::size_t Room = static_cast<std::size_t>(End - P);
    const std::size_t Look = Room < MaxTag + 1 ? Room : MaxTag + 1;
    const char* Q = P;
    while (Q < P + Look && *Q != ':' && *Q != ' ')
        ++Q;
    if (Q == P || static_cast<std::size_t>(Q - P) > MaxTag)
        return false;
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

bool ReadSyslogHeader(std::string_view Line, TSyslogHeader& Header)
{
    const char* const Begin = Line.data();
    const char* const End = Begin + Line.size();
    const char* P = Begin;
    if (!SkipPriority(P, End) || P == End)
        return false;
    if (IsDigit(*P)) {
        // RFC 5424's version, 1 to 3 digits and a space, or a year.
        const char* Q = P;
        while (Q < End && IsDigit(*Q) && Q - P < 3)
            ++Q;
        if (Q < End && *Q == ' ')
            return ReadRfc5424(Begin, Q + 1, End, Header);
        return SkipRfc3339(P, End) && ReadHostAndTag(Begin, P, End, Header);
    }
    return SkipRfc3164Time(P, End) && ReadHostAndTag(Begin, P, End, Header);
}
