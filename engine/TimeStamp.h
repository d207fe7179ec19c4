// Time stamps of access-log records as the layouts write them, read into a
// date (for the names of every-domain outputs) or an instant (for merging).
// A layout tells where a record's stamp lies and how it reads (TStamp).
#pragma once

#include "ByteScan.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

enum class TStampKind : unsigned char {
    None,
    Clf,          // "10/Oct/2000:13:55:36 -0700", as nginx's $time_local
    ClfBracketed, // the same with "]" right behind, after the "[" of Apache's %t
    Iso,          // "2000-10-10T13:55:36-07:00", as nginx's $time_iso8601
};

// Where a record's stamp begins (past the "[" of a bracketed one) and the
// bytes of the record from there on.
struct TStamp {
    const char* Text = nullptr;
    std::size_t Length = 0;
    TStampKind Kind = TStampKind::None;
};

// The stamp of the providers' layouts: after the first "[" of Line from
// From on (the record's bytes up to its end).
inline TStamp FirstBracketStamp(std::string_view Line, std::size_t From = 0)
{
    const char* const End = Line.data() + Line.size();
    const char* const Bracket = ByteScan::TNarrow::FindByte(Line.data() + From, End, '[');
    if (Bracket == End)
        return {};
    return {Bracket + 1, static_cast<std::size_t>(End - Bracket - 1), TStampKind::ClfBracketed};
}

// The length of the stamp of Kind that Text begins with, in the shape the
// servers write: "[DD/Mon/YYYY:HH:MM:SS +HHMM]" (ClfBracketed), the same
// without its brackets (Clf), "YYYY-MM-DDTHH:MM:SS" with "Z", "+HH:MM" or
// "+HHMM" (Iso). Only the kinds of the bytes are looked at (digits, letters,
// punctuation), not whether the numbers are in range. 0 when Text does not
// begin with such a stamp.
inline std::size_t StampLength(std::string_view Text, TStampKind Kind);

// The date of a stamp as digits: "YYYY", "MM", "DD". A CLF stamp needs only
// "DD/Mon/YYYY:" with DD 01-31 and an English month abbreviation, an ISO
// one "YYYY-MM-DDT" with MM 01-12 and DD 01-31. False when it does not read.
bool ReadStampDate(const TStamp& Stamp, char Year[4], char Month[2], char Day[2]);

// The day and zone of the last CLF stamp read, so that the next stamp of the
// same day and zone reads only its time of day.
struct TStampCache {
    std::uint64_t Day = 0;    // "DD/Mon/Y" as read
    std::uint64_t Year = 0;   // "on/YYYY:"
    std::uint64_t Zone = 0;   // " +HHMM"
    std::int64_t Base = 0;    // the day's midnight in the zone, in seconds since 1970 UTC
    bool Known = false;
};

// The instant of a stamp in seconds since 1970 UTC, every field in range
// (the day within its month, the second up to 60, the zone below 24 hours).
// A CLF stamp of the day and zone in Cache reads only its time of day; one
// read in full updates it.
bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, TStampCache& Cache);

namespace StampDetail {

inline std::uint64_t Load8(const char* P)
{
    std::uint64_t Value;
    std::memcpy(&Value, P, 8);
    return Value;
}

// HH:MM:SS of a CLF stamp S, added to Base.
inline bool ReadTimeOfDay(const char* S, std::int64_t Base, std::int64_t& Seconds)
{
    const auto Two = [S](int At, unsigned& Value) {
        const unsigned High = static_cast<unsigned char>(S[At]) - unsigned{'0'};
        const unsigned Low = static_cast<unsigned char>(S[At + 1]) - unsigned{'0'};
        Value = High * 10 + Low;
        return High <= 9 && Low <= 9;
    };
    unsigned Hour, Minute, Second;
    if (S[14] != ':' || S[17] != ':' || !Two(12, Hour) || !Two(15, Minute) || !Two(18, Second) || Hour > 23 ||
        Minute > 59 || Second > 60)
        return false;
    Seconds = Base + Hour * 3600 + Minute * 60 + Second;
    return true;
}

bool ReadStampInFull(const TStamp& Stamp, std::int64_t& Seconds, TStampCache& Cache);

// Whether the 26 bytes at S read "DD/Mon/YYYY:HH:MM:SS +HHMM" by the kinds
// of their bytes. On the walk of every record that has a stamp: four loads
// check the digits and the punctuation 8 bytes at a time.
inline bool ClfShape(const char* S)
{
    constexpr std::uint64_t High = 0x8080808080808080;
    constexpr std::uint64_t Low7 = 0x7F7F7F7F7F7F7F7F;
    // The bytes of X in the lanes of Mask that are not digits: bit 7 of
    // each such lane. A digit XOR "0" is 0-9; adding 0x76 to its low 7 bits
    // leaves bit 7 clear only then, with no carry into the next lane.
    const auto NonDigits = [](std::uint64_t X, std::uint64_t Mask) {
        const std::uint64_t T = X ^ 0x3030303030303030;
        return (((T & Low7) + 0x7676767676767676) | T) & High & Mask;
    };
    const auto Lanes = [](const char* P) { // the first byte in the lowest lane
        const std::uint64_t X = Load8(P);
        return std::endian::native == std::endian::little ? X : __builtin_bswap64(X);
    };
    const std::uint64_t A = Lanes(S), B = Lanes(S + 8), C = Lanes(S + 16), D = Lanes(S + 18);
    // Lanes, lowest byte first: A "DD/Mon/Y", B "YYY:HH:M", C "M:SS +HH", D "SS +HHMM".
    const std::uint64_t Wrong = NonDigits(A, 0x8000000000008080) | NonDigits(B, 0x8000808000808080) |
                                NonDigits(C, 0x8080000080800080) | NonDigits(D, 0x8080808000008080) |
                                ((A & 0x00FF000000FF0000) ^ 0x002F0000002F0000) | // "/" "/"
                                ((B & 0x00FF0000FF000000) ^ 0x003A00003A000000) | // ":" ":"
                                ((C & 0x000000FF0000FF00) ^ 0x0000002000003A00);  // ":" " "
    const auto Letter = [](char L) { return static_cast<unsigned>((static_cast<unsigned char>(L) | 0x20) - 'a') < 26; };
    return Wrong == 0 && (S[21] == '+' || S[21] == '-') && Letter(S[3]) && Letter(S[4]) && Letter(S[5]);
}

// The Iso form of StampLength.
std::size_t IsoStampLength(std::string_view Text);

} // namespace StampDetail

__attribute__((always_inline)) inline std::size_t StampLength(std::string_view Text, TStampKind Kind)
{
    using namespace StampDetail;
    constexpr std::size_t Clf = 26; // "DD/Mon/YYYY:HH:MM:SS +HHMM"
    switch (Kind) {
    case TStampKind::Clf:
        return Text.size() >= Clf && ClfShape(Text.data()) ? Clf : 0;
    case TStampKind::ClfBracketed:
        return Text.size() >= Clf + 2 && Text[0] == '[' && Text[Clf + 1] == ']' && ClfShape(Text.data() + 1) ? Clf + 2
                                                                                                              : 0;
    case TStampKind::Iso:
        return IsoStampLength(Text);
    default:
        return 0;
    }
}

// On the merge's path of every record: most stamps share their day and
// zone with the stamp before them.
inline bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, TStampCache& Cache)
{
    using namespace StampDetail;
    const char* const S = Stamp.Text;
    const bool Clf = Stamp.Kind == TStampKind::ClfBracketed ? Stamp.Length >= 27 && S[26] == ']'
                                                            : Stamp.Kind == TStampKind::Clf && Stamp.Length >= 26;
    if (Clf && Cache.Known && Load8(S) == Cache.Day && Load8(S + 4) == Cache.Year &&
        Load8(S + 18) >> 16 == Cache.Zone)
        return ReadTimeOfDay(S, Cache.Base, Seconds);
    return ReadStampInFull(Stamp, Seconds, Cache);
}
