// Time stamps of access-log records as the layouts write them, read into a
// date (for the names of every-domain outputs) or an instant (for merging).
// A layout tells where a record's stamp lies and how it reads (TStamp).
#pragma once

#include "ByteScan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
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
    std::int32_t Offset = 0;  // the zone's offset from UTC, in seconds
    bool Known = false;
};

// The instant of a stamp in seconds since 1970 UTC, every field in range
// (the day within its month, the second up to 60, the zone below 24 hours),
// and the offset of its zone from UTC in seconds. A CLF stamp of the day and
// zone in Cache reads only its time of day; one read in full updates it.
bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset, TStampCache& Cache);
bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, TStampCache& Cache);

// An instant as ISO 8601 in the zone of Offset: "2026-10-01T06:25:02+02:00".
std::string FormatIsoTime(std::int64_t Seconds, std::int32_t Offset);

namespace StampDetail {

inline std::uint64_t Load8(const char* P)
{
    std::uint64_t Value;
    std::memcpy(&Value, P, 8);
    return Value;
}

// HH:MM:SS of a CLF stamp S, added to Base. The eight bytes are read at
// once: each digit XOR '0' and each colon XOR ':' must leave a byte of at
// most 9 and 0, which adding 0x76 and 0x7F shows in the byte's top bit;
// times ten plus the next byte, the first byte of each pair then holds its
// number (no byte carries: 9 * 10 + 9 < 256).
inline bool ReadTimeOfDay(const char* S, std::int64_t Base, std::int64_t& Seconds)
{
    const std::uint64_t W = Load8(S + 12) ^ 0x30303A30303A3030ull;
    if (((W | (W + 0x76767F76767F7676ull)) & 0x8080808080808080ull) != 0)
        return false;
    const std::uint64_t Pairs = W * 10 + (W >> 8);
    const unsigned Hour = static_cast<unsigned>(Pairs & 0xFF);
    const unsigned Minute = static_cast<unsigned>(Pairs >> 24 & 0xFF);
    const unsigned Second = static_cast<unsigned>(Pairs >> 48 & 0xFF);
    if (Hour > 23 || Minute > 59 || Second > 60)
        return false;
    Seconds = Base + Hour * 3600 + Minute * 60 + Second;
    return true;
}

bool ReadStampInFull(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset, TStampCache& Cache);

// Whether Text begins with Pattern, where "9" stands for a digit, "A" for
// a letter, "+" for a sign, and any other byte for itself.
inline bool HasShape(std::string_view Text, std::string_view Pattern)
{
    if (Text.size() < Pattern.size())
        return false;
    for (std::size_t I = 0; I < Pattern.size(); ++I) {
        const unsigned C = static_cast<unsigned char>(Text[I]);
        const bool Fits = Pattern[I] == '9'   ? C - '0' <= 9
                          : Pattern[I] == 'A' ? (C | 0x20) - 'a' <= 25
                          : Pattern[I] == '+' ? C == '+' || C == '-'
                                              : C == static_cast<unsigned char>(Pattern[I]);
        if (!Fits)
            return false;
    }
    return true;
}

constexpr std::string_view ClfPattern = "99/AAA/9999:99:99:99 +9999";

// Whether the 26 bytes at S read "DD/Mon/YYYY:HH:MM:SS +HHMM" (ClfPattern).
// On the walk of every record that has a stamp: two loads, each byte
// checked against its range at once.
inline bool ClfShape(const char* S)
{
#if defined(__SSE2__)
    // Bytes 0-15 and 10-25; the letters of the month folded to lower case.
    const __m128i X0 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(S)),
                                    _mm_setr_epi8(0, 0, 0, 0x20, 0x20, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m128i X1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(S + 10));
    const auto Within = [](__m128i X, __m128i Low, __m128i High) {
        return _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(X, Low), X), _mm_cmpeq_epi8(_mm_min_epu8(X, High), X));
    };
    const __m128i In0 = Within(X0, _mm_setr_epi8('0', '0', '/', 'a', 'a', 'a', '/', '0', '0', '0', '0', ':', '0', '0', ':', '0'),
                               _mm_setr_epi8('9', '9', '/', 'z', 'z', 'z', '/', '9', '9', '9', '9', ':', '9', '9', ':', '9'));
    const __m128i In1 = Within(X1, _mm_setr_epi8('0', ':', '0', '0', ':', '0', '0', ':', '0', '0', ' ', '+', '0', '0', '0', '0'),
                               _mm_setr_epi8('9', ':', '9', '9', ':', '9', '9', ':', '9', '9', ' ', '-', '9', '9', '9', '9'));
    // The sign's range "+" to "-" holds "," as well.
    return _mm_movemask_epi8(_mm_and_si128(In0, In1)) == 0xFFFF && S[21] != ',';
#else
    return HasShape({S, ClfPattern.size()}, ClfPattern);
#endif
}

// The Iso form of StampLength.
std::size_t IsoStampLength(std::string_view Text);

} // namespace StampDetail

__attribute__((always_inline)) inline std::size_t StampLength(std::string_view Text, TStampKind Kind)
{
    using namespace StampDetail;
    constexpr std::size_t Clf = ClfPattern.size();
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
inline bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset, TStampCache& Cache)
{
    using namespace StampDetail;
    const char* const S = Stamp.Text;
    const bool Clf = Stamp.Kind == TStampKind::ClfBracketed ? Stamp.Length >= 27 && S[26] == ']'
                                                            : Stamp.Kind == TStampKind::Clf && Stamp.Length >= 26;
    if (Clf && Cache.Known && Load8(S) == Cache.Day && Load8(S + 4) == Cache.Year &&
        Load8(S + 18) >> 16 == Cache.Zone) {
        Offset = Cache.Offset;
        return ReadTimeOfDay(S, Cache.Base, Seconds);
    }
    return ReadStampInFull(Stamp, Seconds, Offset, Cache);
}

inline bool ReadStampTime(const TStamp& Stamp, std::int64_t& Seconds, TStampCache& Cache)
{
    std::int32_t Offset;
    return ReadStampTime(Stamp, Seconds, Offset, Cache);
}
