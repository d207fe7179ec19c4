#include "RecordLayout.h"

#include "ByteScan.h"
#include "Exceptions.h"
#include "LogFormat.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Quote-space: the end of the quoted request line.
constexpr std::string_view Q = "\" ";
// Quote-space-quote: the seam between two quoted fields.
constexpr std::string_view S = "\" \"";

// PosFrom(" ", V, Start) without a library call: the spaces after the
// request line lie a few bytes apart, closer than a call pays off.
template <typename TScan>
TPosition NextSpace(std::string_view V, TPosition Start)
{
    if (Start < 1 || Start > Length(V))
        return 0;
    const char* const End = V.data() + V.size();
    const char* const Hit = TScan::FindByte(V.data() + (Start - 1), End, ' ');
    return Hit == End ? 0 : static_cast<TPosition>(Hit - V.data()) + 1;
}

// P2, P3 and P4 of the position rules: the first space at or after Start
// and the two after it, each 0 when missing. They lie within a few bytes,
// so one look at the next 64 bytes usually finds all three.
template <typename TScan>
void NextThreeSpaces(std::string_view V, TPosition Start, TPosition& P2, TPosition& P3, TPosition& P4)
{
    if (Start >= 1 && Start - 1 + 64 <= Length(V)) {
        const std::uint64_t Mask2 = TScan::Mask64(V.data() + (Start - 1), ' ');
        const std::uint64_t Mask3 = Mask2 & (Mask2 - 1); // without the first space
        const std::uint64_t Mask4 = Mask3 & (Mask3 - 1); // without the second
        if (Mask4 != 0) {
            P2 = Start + std::countr_zero(Mask2);
            P3 = Start + std::countr_zero(Mask3);
            P4 = Start + std::countr_zero(Mask4);
            return;
        }
    }
    P2 = NextSpace<TScan>(V, Start);
    P3 = NextSpace<TScan>(V, P2 + 1);
    P4 = NextSpace<TScan>(V, P3 + 1);
}

// PosFrom(Sub, V, Start) for a Sub that begins with a quote: quotes are rare
// in a record, so each one found is checked for the rest.
template <typename TScan>
TPosition NextQuoted(std::string_view Sub, std::string_view V, TPosition Start)
{
    if (Start < 1 || Start > Length(V) - Length(Sub) + 1)
        return 0;
    const char* const End = V.data() + V.size();
    for (const char* P = V.data() + (Start - 1);; ++P) {
        P = TScan::FindByte(P, End, Sub[0]);
        if (static_cast<std::size_t>(End - P) < Sub.size())
            return 0;
        if (std::string_view(P, Sub.size()) == Sub)
            return static_cast<TPosition>(P - V.data()) + 1;
    }
}

// The providers' position rules from P1 (the end of the request line) and
// P2, P3, P4 (the three spaces after it: after the status code, after the
// byte count, the next); Is1und1 picks the layout. The byte count lies
// between P2 and P3 in both.
template <typename TScan>
TDomainField FieldAt(std::string_view V, bool Is1und1, TPosition P1, TPosition P2, TPosition P3, TPosition P4)
{
    TDomainField F;
    if (P1 > 0 && P2 > 0 && P3 > 0)
        F.Size = V.substr(static_cast<std::size_t>(P2), static_cast<std::size_t>(P3 - P2 - 1));
    if (Is1und1) {
        F.Field = Copy(V, P3 + 1, P4 - P3 - 1);
        F.DeleteFrom = P3 + 1; // the field and the space after it
        F.DeleteCount = P4 - P3;
        F.Found = P1 > 0 && P2 > 0 && P3 > 0 && P4 > 0;
    } else {
        const TPosition P5 = NextQuoted<TScan>(S, V, P4 + 1); // before the quoted domain
        F.Field = Copy(V, P5 + 3, Length(V) - P5 - 3);
        F.DeleteFrom = P5 + 1; // from the seam's space to the end
        F.DeleteCount = Length(V) - P5;
        F.Found = P1 > 0 && P2 > 0 && P3 > 0 && P4 > 0 && P5 > 0;
    }
    return F;
}

template <typename TScan>
TDomainField PlaceField(std::string_view V, bool Is1und1)
{
    const TPosition P1 = NextQuoted<TScan>(Q, V, 1);
    TPosition P2, P3, P4;
    NextThreeSpaces<TScan>(V, P1 + 2, P2, P3, P4);
    return FieldAt<TScan>(V, Is1und1, P1, P2, P3, P4);
}

__attribute__((flatten)) TDomainField PlaceFieldNarrow(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TNarrow>(V, Is1und1);
}

#if HAS_WIDE_SCANS
// P1 to P4 as PlaceField finds them, when all four lie in the first 128
// bytes of the record, as they do in most: one look at its quotes and
// spaces instead of a search for each. False when any lies further (or is
// missing); the searches then take over. Bytes past the record are not
// read: the loads are masked.
WIDE_SCAN_CODE bool PlaceAtStart(std::string_view V, TPosition& P1, TPosition& P2, TPosition& P3, TPosition& P4)
{
    const std::size_t N = std::min<std::size_t>(V.size(), 128);
    const auto Bits = [](std::size_t Count) { return Count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << Count) - 1; };
    const __m512i Low = _mm512_maskz_loadu_epi8(Bits(N), V.data());
    const __m512i High = _mm512_maskz_loadu_epi8(Bits(N > 64 ? N - 64 : 0), V.data() + 64);
    const __m512i Quote = _mm512_set1_epi8('"');
    const __m512i Space = _mm512_set1_epi8(' ');
    const std::uint64_t Q0 = _mm512_cmpeq_epi8_mask(Low, Quote), Q1 = _mm512_cmpeq_epi8_mask(High, Quote);
    std::uint64_t S0 = _mm512_cmpeq_epi8_mask(Low, Space), S1 = _mm512_cmpeq_epi8_mask(High, Space);
    // A quote with a space right behind it: the end of the request line.
    const std::uint64_t End0 = Q0 & (S0 >> 1 | S1 << 63), End1 = Q1 & S1 >> 1;
    if ((End0 | End1) == 0)
        return false;
    const unsigned At = End0 ? std::countr_zero(End0) : 64 + std::countr_zero(End1);
    // The spaces from two bytes behind that quote on.
    const unsigned From = At + 2;
    S0 = From >= 64 ? 0 : S0 & ~std::uint64_t{0} << From;
    S1 = From <= 64 ? S1 : From >= 128 ? 0 : S1 & ~std::uint64_t{0} << (From - 64);
    TPosition* const Spaces[] = {&P2, &P3, &P4};
    for (TPosition* P : Spaces) {
        if (S0) {
            *P = std::countr_zero(S0) + 1;
            S0 &= S0 - 1;
        } else if (S1) {
            *P = 64 + std::countr_zero(S1) + 1;
            S1 &= S1 - 1;
        } else {
            return false;
        }
    }
    P1 = static_cast<TPosition>(At) + 1;
    return true;
}

WIDE_SCAN_CODE TDomainField PlaceFieldWide(std::string_view V, bool Is1und1)
{
    TPosition P1, P2, P3, P4;
    if (PlaceAtStart(V, P1, P2, P3, P4))
        return FieldAt<ByteScan::TWide>(V, Is1und1, P1, P2, P3, P4);
    return PlaceField<ByteScan::TWide>(V, Is1und1);
}
#endif

// The vhost layout: the first field, up to the first space. A record that
// holds no space, or whose field names no host (empty, "-", only a port),
// has no domain. Removing the column deletes the field and that space.
template <typename TScan>
TDomainField PlaceHostFirst(std::string_view V)
{
    const char* const End = V.data() + V.size();
    const char* const Space = TScan::FindByte(V.data(), End, ' ');
    if (Space == End)
        return {};
    const std::string_view Field(V.data(), static_cast<std::size_t>(Space - V.data()));
    TDomainField F;
    F.DeleteFrom = 1;
    F.DeleteCount = Length(Field) + 1;
    F.Field = HostDomain(Field);
    F.Found = NamesAHost(F.Field);
    return F;
}

__attribute__((flatten)) TDomainField PlaceHostFirstNarrow(std::string_view V)
{
    return PlaceHostFirst<ByteScan::TNarrow>(V);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE TDomainField PlaceHostFirstWide(std::string_view V)
{
    return PlaceHostFirst<ByteScan::TWide>(V);
}
#endif

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

} // namespace

std::string_view HostDomain(std::string_view Field)
{
    if (!Field.empty() && Field.front() == '[') {
        const std::size_t Close = Field.find(']');
        if (Close == std::string_view::npos || Close + 1 == Field.size())
            return Field;
        const std::string_view Port = Field.substr(Close + 2);
        if (Field[Close + 1] == ':' && !Port.empty() && std::all_of(Port.begin(), Port.end(), IsDigit))
            return Field.substr(0, Close + 1);
        return Field;
    }
    // Back over the digits of a port to its colon, the only one.
    std::size_t I = Field.size();
    while (I > 0 && IsDigit(Field[I - 1]))
        --I;
    if (I == 0 || I == Field.size() || Field[I - 1] != ':')
        return Field;
    const std::string_view Host = Field.substr(0, I - 1);
    return Host.find(':') == std::string_view::npos ? Host : Field;
}

bool TRecordLayout::IsProvider(const std::string& Name)
{
    return Name == "1und1" || Name == "hosteurope" || Name == "vhost" || Name == "none";
}

TRecordLayout::TRecordLayout(TKind Kind, std::string_view Format)
    : FKind(Kind), FFormat(std::make_shared<const TLogFormat>(Format))
{
    if (FKind == TKind::kFormat && FFormat->HostFirst())
        FKind = TKind::kVhost; // read as the vhost layout reads its first field
    FTimeAfterWords = FKind == TKind::kVhost ? FFormat->WordsBefore(2, FFormat->Time())
                                             : FFormat->Literal(0).empty() && FFormat->WordsBefore(1, FFormat->Time());
}

TRecordLayout TRecordLayout::ForProvider(const std::string& Name)
{
    if (Name == "1und1")
        return TRecordLayout(TKind::k1und1);
    if (Name == "hosteurope")
        return TRecordLayout(TKind::kHosteurope);
    if (Name == "vhost")
        return TRecordLayout(TKind::kVhost, Presets[0].Format);
    if (Name == "none")
        return TRecordLayout(TKind::kNone);
    throw Exception("Unknown record layout \"" + Name + "\": use 1und1, hosteurope, vhost or none.");
}

TRecordLayout TRecordLayout::ForFormat(const std::string& FormatOrPreset)
{
    std::string_view Format = FormatOrPreset;
    for (const TPreset& P : Presets)
        if (P.Name == FormatOrPreset)
            Format = P.Format;
    return TRecordLayout(TKind::kFormat, Format);
}

unsigned TRecordLayout::Findable(unsigned Want) const
{
    if (FKind == TKind::kNone)
        return Want & wTime;
    if (!FFormat)
        return Want;
    unsigned Found = 0;
    const std::pair<unsigned, std::size_t> Items[] = {
        {wRequest, FFormat->Request()}, {wTime, FFormat->Time()}, {wSize, FFormat->Size()}};
    for (const auto& [What, Item] : Items)
        if ((Want & What) && Item > 0 && FFormat->Unreadable(Item, "").empty())
            Found |= What;
    return Found;
}

void TRecordLayout::RequireRequest() const
{
    if (!FFormat)
        return;
    if (FFormat->Request() == 0)
        throw Exception("The log format holds no request item (%r or $request) to remove the domain from.");
    const std::string Reason = FFormat->Unreadable(FFormat->Request(), "request item");
    if (!Reason.empty())
        throw Exception(Reason);
}

void TRecordLayout::RequireTime() const
{
    if (!FFormat)
        return;
    if (FFormat->Time() == 0)
        throw Exception("The log format holds no time item that reads as a date and time: %t, $time_local or "
                        "$time_iso8601.");
    const std::string Reason = FFormat->Unreadable(FFormat->Time(), "time item");
    if (!Reason.empty())
        throw Exception(Reason);
}

namespace {

// The stamp in a time item's span.
TStamp StampIn(std::string_view V, const TItemSpan& Span, TStampKind Kind)
{
    const std::size_t Skip = Kind == TStampKind::ClfBracketed ? 1 : 0; // the "["
    return {V.data() + Span.Begin + Skip, Span.End - Span.Begin - Skip, Kind};
}

} // namespace

// The walk of the format through the host column and, when wanted, the
// request and time items. Only a format that can be read up to an item
// notes it (RequireRequest, RequireTime).
TDomainField TRecordLayout::LocateByFormat(std::string_view V, unsigned Want) const
{
    const TLogFormat& Format = *FFormat;
    TDomainField F;
    std::size_t Last = 0;
    if (FKind == TKind::kVhost) {
#if HAS_WIDE_SCANS
        F = ByteScan::WideScans() ? PlaceHostFirstWide(V) : PlaceHostFirstNarrow(V);
#else
        F = PlaceHostFirstNarrow(V);
#endif
    } else {
        Last = Format.Host();
    }
    if (Want & wRequest)
        Last = std::max(Last, Format.Request());
    if (Want & wTime)
        Last = std::max(Last, Format.Time());
    if (Want & wSize)
        Last = std::max(Last, Format.Size());
    TItemPlaces Places;
    std::size_t Walked = 0;
    if (FKind == TKind::kVhost) {
        // The items after the host field, which may be an IPv6 literal in
        // brackets, from the space behind it on.
        if (Last > 1 && F.DeleteCount > 0)
            Walked = WalkFrom(V, 2, static_cast<std::size_t>(F.DeleteCount), Last, Places);
    } else if (Last > 0) {
        Walked = FTimeAfterWords ? WalkFrom(V, 1, 0, Last, Places) : Format.Walk(V, Last, Places);
    }

    if (FKind == TKind::kFormat && Walked >= Format.Host()) {
        const TItemSpan& Host = Places.Host;
        F.Field = HostDomain(V.substr(Host.Begin, Host.End - Host.Begin));
        F.Found = NamesAHost(F.Field);
        const TItemSpan Deleted = Format.ColumnDeletion(Host);
        F.DeleteFrom = static_cast<TPosition>(Deleted.Begin) + 1;
        F.DeleteCount = static_cast<TPosition>(Deleted.End - Deleted.Begin);
    }
    if ((Want & wRequest) && Format.Request() > 0 && Walked >= Format.Request()) {
        F.RequestFrom = static_cast<TPosition>(Places.Request.Begin) + 1;
        F.RequestCount = static_cast<TPosition>(Places.Request.End - Places.Request.Begin);
    }
    if ((Want & wTime) && Format.Time() > 0 && Walked >= Format.Time())
        F.Time = StampIn(V, Places.Time, Format.Item(Format.Time()).Stamp);
    if ((Want & wSize) && Format.Size() > 0 && Walked >= Format.Size())
        F.Size = V.substr(Places.Size.Begin, Places.Size.End - Places.Size.Begin);
    return F;
}

TDomainField TRecordLayout::Locate(std::string_view V, unsigned Want) const
{
    switch (FKind) {
    case TKind::kNone: {
        TDomainField F;
        if (Want & wTime)
            F.Time = FirstBracketStamp(V);
        return F;
    }
    case TKind::kVhost:
        if (Want == 0) {
#if HAS_WIDE_SCANS
            return ByteScan::WideScans() ? PlaceHostFirstWide(V) : PlaceHostFirstNarrow(V);
#else
            return PlaceHostFirstNarrow(V);
#endif
        }
        return LocateByFormat(V, Want);
    case TKind::kFormat:
        return LocateByFormat(V, Want);
    default:
        break;
    }
    const bool Is1und1 = FKind == TKind::k1und1;
#if HAS_WIDE_SCANS
    TDomainField F = ByteScan::WideScans() ? PlaceFieldWide(V, Is1und1) : PlaceFieldNarrow(V, Is1und1);
#else
    TDomainField F = PlaceFieldNarrow(V, Is1und1);
#endif
    if (Want & wTime)
        F.Time = FirstBracketStamp(V);
    return F;
}

// Walk from item First at Pos through Last, or, with only words before the
// time item (FTimeAfterWords), from the time item on: the items before it
// are not noted.
std::size_t TRecordLayout::WalkFrom(std::string_view V, std::size_t First, std::size_t Pos, std::size_t Last,
                                    TItemPlaces& Places) const
{
    const std::size_t Time = FFormat->Time();
    if (!FTimeAfterWords || Last < Time)
        return FFormat->Walk(V, First, Pos, Last, Places);
    Places.Time = FFormat->StampAfterWords(V, First, Pos, Time);
    if (Places.Time.Begin == std::string_view::npos)
        return First - 1;
    if (Last == Time)
        return Time;
    return FFormat->Walk(V, Time + 1, Places.Time.End + FFormat->Literal(Time).size(), Last, Places);
}

TStamp TRecordLayout::LocateTimeByFormat(std::string_view V) const
{
    const std::size_t Time = FFormat->Time();
    if (Time == 0)
        return {};
    TItemPlaces Places;
    std::size_t Walked;
    if (FKind == TKind::kVhost) { // from behind the host field, as Locate walks
        const char* const End = V.data() + V.size();
        const char* const Space = ByteScan::TNarrow::FindByte(V.data(), End, ' ');
        if (Space == End)
            return {};
        Walked = WalkFrom(V, 2, static_cast<std::size_t>(Space - V.data()) + 1, Time, Places);
    } else {
        Walked = FTimeAfterWords ? WalkFrom(V, 1, 0, Time, Places) : FFormat->Walk(V, Time, Places);
    }
    return Walked < Time ? TStamp() : StampIn(V, Places.Time, FFormat->Item(Time).Stamp);
}
