/*
 * Parses the two stamp layouts into a calendar date or a UTC instant, and formats an instant back
 * as ISO 8601. ReadStampInFull picks ReadClf or ReadIso by the stamp's kind. Only ReadClf fills
 * the TStampCache, after every check has passed, so the header's fast path in ReadStampTime only
 * ever reuses a day and zone that read in full. Both readers turn the date into days since
 * 1970-01-01 with DaysFromCivil, and FormatIsoTime reverses this with CivilFromDays.
 */
#include "TimeStamp.h"

#include "MonthName.h"

#include <cstdio>

namespace {

using StampDetail::HasShape;
using StampDetail::Load8;

// "DD/Mon/YYYY:HH:MM:SS +HHMM" and "YYYY-MM-DDTHH:MM:SS".
constexpr std::size_t ClfLength = 26;
constexpr std::size_t IsoLength = 19;

// Casting to unsigned char makes bytes above 127 give D above 9, so they fail like letters do. On
// failure Value holds only the digits read so far.
bool Digits(const char* P, int Count, int& Value)
{
    Value = 0;
    for (int I = 0; I < Count; ++I) {
        const int D = static_cast<unsigned char>(P[I]) - '0';
        if (D < 0 || D > 9)
            return false;
        Value = Value * 10 + D;
    }
    return true;
}

int DaysInMonth(int Year, int Month)
{
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // For example, 1900 is not a leap year and 2000 is.
    const bool Leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
    // Month must already be 1-12: ReadClf rejects Month 0 before calling, and ReadIso checks the
    // range first.
    return Month == 2 && Leap ? 29 : Days[Month - 1];
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int Year, int Month, int Day)
{
    // Years start in March so the leap day falls at the end of a year. Tracing 1970-01-01: Y=1969,
    // Era=4, YearOfEra=369, DayOfYear=306, DayOfEra=135080, and 4*146097+135080-719468=0.
    const std::int64_t Y = Year - (Month <= 2 ? 1 : 0);
    // Subtracting 399 makes the division round down for negative years.
    const std::int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
    const std::int64_t YearOfEra = Y - Era * 400;
    const std::int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
    const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
    return Era * 146097 + DayOfEra - 719468;
}

// The day of the proleptic Gregorian calendar Days after 1970-01-01.
void CivilFromDays(std::int64_t Days, std::int64_t& Year, int& Month, int& Day)
{
    const std::int64_t Z = Days + 719468;
    // Subtracting 146096 rounds negative day counts down to the earlier era.
    const std::int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
    const std::int64_t DayOfEra = Z - Era * 146097;
    const std::int64_t YearOfEra = (DayOfEra - DayOfEra / 1460 + DayOfEra / 36524 - DayOfEra / 146096) / 365;
    const std::int64_t DayOfYear = DayOfEra - (365 * YearOfEra + YearOfEra / 4 - YearOfEra / 100);
    const std::int64_t MonthIndex = (5 * DayOfYear + 2) / 153; // from March
    Day = static_cast<int>(DayOfYear - (153 * MonthIndex + 2) / 5 + 1);
    // Month indexes 10 and 11 are January and February, so they belong to the next year.
    Month = static_cast<int>(MonthIndex < 10 ? MonthIndex + 3 : MonthIndex - 9);
    Year = YearOfEra + Era * 400 + (Month <= 2 ? 1 : 0);
}

// A zone's offset from "HH" and "MM" with its sign, in seconds.
bool ReadZone(const char* Hours, const char* Minutes, char Sign, std::int32_t& Offset)
{
    int ZoneHours, ZoneMinutes;
    if ((Sign != '+' && Sign != '-') || !Digits(Hours, 2, ZoneHours) || !Digits(Minutes, 2, ZoneMinutes) ||
        ZoneHours > 23 || ZoneMinutes > 59)
        return false;
    // For example, "-0700" gives -25200. Subtracting it from local time adds seven hours to reach
    // UTC.
    Offset = (ZoneHours * 3600 + ZoneMinutes * 60) * (Sign == '-' ? -1 : 1);
    return true;
}

// A CLF stamp in full; its day and zone go to Cache. Once a day and zone.
bool ReadClf(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset, TStampCache& Cache)
{
    const char* const S = Stamp.Text;
    // A bracketed stamp also needs its "]" at byte 26, so the length must exceed 26.
    if (Stamp.Length < ClfLength || (Stamp.Kind == TStampKind::ClfBracketed && (Stamp.Length <= ClfLength || S[26] != ']')))
        return false;
    // Only the separators are checked here. The month letters are checked by MonthName::Number,
    // and HH:MM:SS by ReadTimeOfDay.
    if (S[2] != '/' || S[6] != '/' || S[11] != ':' || S[20] != ' ')
        return false;
    int Day, Year;
    std::int32_t Zone;
    if (!Digits(S, 2, Day) || !Digits(S + 7, 4, Year) || !ReadZone(S + 22, S + 24, S[21], Zone))
        return false;
    const int Month = MonthName::Number(S + 3);
    if (Month == 0 || Day < 1 || Day > DaysInMonth(Year, Month))
        return false;
    // The local midnight minus the offset gives that midnight in UTC seconds.
    const std::int64_t Base = DaysFromCivil(Year, Month, Day) * 86400 - Zone;
    if (!StampDetail::ReadTimeOfDay(S, Base, Seconds))
        return false;
    // These are the same byte windows and shift that ReadStampTime compares, so a later stamp with
    // equal bytes hits the cache.
    Cache.Day = Load8(S);
    Cache.Year = Load8(S + 4);
    Cache.Zone = Load8(S + 18) >> 16;
    Cache.Base = Base;
    Cache.Offset = Zone;
    Cache.Known = true;
    Offset = Zone;
    return true;
}

// "YYYY-MM-DDTHH:MM:SS" and a zone: "Z", "+HH:MM" or "+HHMM".
bool ReadIso(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset)
{
    const char* const S = Stamp.Text;
    // The length must be over 19 so at least Z[0] exists to read.
    if (Stamp.Length <= IsoLength || S[4] != '-' || S[7] != '-' || S[10] != 'T' || S[13] != ':' || S[16] != ':')
        return false;
    int Year, Month, Day, Hour, Minute, Second;
    if (!Digits(S, 4, Year) || !Digits(S + 5, 2, Month) || !Digits(S + 8, 2, Day) || !Digits(S + 11, 2, Hour) ||
        !Digits(S + 14, 2, Minute) || !Digits(S + 17, 2, Second))
        return false;
    if (Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month) || Hour > 23 || Minute > 59 ||
        Second > 60)
        return false;
    std::int32_t Zone = 0;
    const char* const Z = S + IsoLength;
    const std::size_t Rest = Stamp.Length - IsoLength;
    if (Z[0] != 'Z') {
        // Z[3] is only read when six bytes remain. "+HH:MM" takes its minutes from Z+4, and
        // "+HHMM" from Z+3.
        const bool Colon = Rest >= 6 && Z[3] == ':';
        if (Rest < 5 || !ReadZone(Z + 1, Z + (Colon ? 4 : 3), Z[0], Zone))
            return false;
    }
    Seconds = DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Minute * 60 + Second - Zone;
    Offset = Zone;
    return true;
}

} // namespace

// Checks shape only. For example, "2000-10-10T13:55:36+02:00" gives 25, and the same with "Z"
// gives 20.
std::size_t StampDetail::IsoStampLength(std::string_view Text)
{
    constexpr std::string_view Iso = "9999-99-99T99:99:99";
    if (!HasShape(Text, Iso))
        return 0;
    Text.remove_prefix(Iso.size());
    for (const std::string_view Zone : {"+99:99", "+9999", "Z"})
        if (HasShape(Text, Zone))
            return Iso.size() + Zone.size();
    return 0;
}

// Day is only checked to be 1-31, whatever the month, and the year only to be four digits. Kind
// None leaves YearText null and fails. The outputs are not NUL-terminated.
bool ReadStampDate(const TStamp& Stamp, char Year[4], char Month[2], char Day[2])
{
    const char* const D = Stamp.Text;
    int DayNumber = 0, MonthNumber = 0, Ignored = 0;
    const char* YearText = nullptr;
    if (Stamp.Kind == TStampKind::Clf || Stamp.Kind == TStampKind::ClfBracketed) {
        // DD/Mon/YYYY:
        if (Stamp.Length < 12 || D[2] != '/' || D[6] != '/' || D[11] != ':' || !Digits(D, 2, DayNumber) ||
            !Digits(D + 7, 4, Ignored))
            return false;
        MonthNumber = MonthName::Number(D + 3);
        YearText = D + 7;
    } else if (Stamp.Kind == TStampKind::Iso) {
        // YYYY-MM-DDT
        if (Stamp.Length < 11 || D[4] != '-' || D[7] != '-' || D[10] != 'T' || !Digits(D, 4, Ignored) ||
            !Digits(D + 5, 2, MonthNumber) || !Digits(D + 8, 2, DayNumber))
            return false;
        YearText = D;
    }
    if (!YearText || DayNumber < 1 || DayNumber > 31 || MonthNumber < 1 || MonthNumber > 12)
        return false;
    std::memcpy(Year, YearText, 4);
    Month[0] = static_cast<char>('0' + MonthNumber / 10);
    Month[1] = static_cast<char>('0' + MonthNumber % 10);
    Day[0] = static_cast<char>('0' + DayNumber / 10);
    Day[1] = static_cast<char>('0' + DayNumber % 10);
    return true;
}

bool StampDetail::ReadStampInFull(const TStamp& Stamp, std::int64_t& Seconds, std::int32_t& Offset,
                                  TStampCache& Cache)
{
    // Kind None and any other value read as failure.
    switch (Stamp.Kind) {
    case TStampKind::Clf:
    case TStampKind::ClfBracketed:
        return ReadClf(Stamp, Seconds, Offset, Cache);
    case TStampKind::Iso:
        return ReadIso(Stamp, Seconds, Offset);
    default:
        return false;
    }
}

std::string FormatIsoTime(std::int64_t Seconds, std::int32_t Offset)
{
    const std::int64_t Local = Seconds + Offset;
    // Rounding down keeps OfDay within 0-86399. For example, Local=-1 gives Days=-1 and
    // OfDay=86399, which is 1969-12-31T23:59:59.
    const std::int64_t Days = (Local >= 0 ? Local : Local - 86399) / 86400;
    const std::int64_t OfDay = Local - Days * 86400;
    std::int64_t Year;
    int Month, Day;
    CivilFromDays(Days, Year, Month, Day);
    const std::int32_t Zone = Offset < 0 ? -Offset : Offset;
    // Within these bounds every field fits its fixed width in the template below.
    if (Year >= 0 && Year <= 9999 && Zone < 100 * 3600) {
        // Every stamp a log holds: digits put in place, for tables of many
        // rows (snprintf takes some thousand instructions a call).
        char Text[] = "0000-00-00T00:00:00+00:00";
        // Writes Digits decimal digits right to left, so the lowest digit lands at At+Digits-1.
        const auto Put = [&Text](std::size_t At, std::int64_t Value, int Digits) {
            for (int I = Digits - 1; I >= 0; --I, Value /= 10)
                Text[At + static_cast<std::size_t>(I)] = static_cast<char>('0' + Value % 10);
        };
        Put(0, Year, 4);
        Put(5, Month, 2);
        Put(8, Day, 2);
        Put(11, OfDay / 3600, 2);
        Put(14, OfDay / 60 % 60, 2);
        Put(17, OfDay % 60, 2);
        Text[19] = Offset < 0 ? '-' : '+';
        Put(20, Zone / 3600, 2);
        Put(23, Zone / 60 % 60, 2);
        // Dropping the terminating NUL leaves the 25 characters.
        return std::string(Text, sizeof Text - 1);
    }
    char Text[64];
    const int Length = std::snprintf(Text, sizeof Text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld%c%02d:%02d",
                                     static_cast<long long>(Year), Month, Day, static_cast<long long>(OfDay / 3600),
                                     static_cast<long long>(OfDay / 60 % 60), static_cast<long long>(OfDay % 60),
                                     Offset < 0 ? '-' : '+', Zone / 3600, Zone / 60 % 60);
    // Length is what snprintf reports writing, which excludes the NUL.
    return std::string(Text, static_cast<std::size_t>(Length));
}
