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

} // namespace StampDetail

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
