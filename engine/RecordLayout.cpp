#include "RecordLayout.h"

#include "ByteScan.h"
#include "Exceptions.h"

#include <bit>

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

// The providers' position rules; Is1und1 picks the layout.
template <typename TScan>
TDomainField PlaceField(std::string_view V, bool Is1und1)
{
    const TPosition P1 = NextQuoted<TScan>(Q, V, 1); // end of the request line
    TPosition P2, P3, P4; // after the status code, after the byte count, the next space
    NextThreeSpaces<TScan>(V, P1 + 2, P2, P3, P4);
    TDomainField F;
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

__attribute__((flatten)) TDomainField PlaceFieldNarrow(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TNarrow>(V, Is1und1);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE TDomainField PlaceFieldWide(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TWide>(V, Is1und1);
}
#endif

} // namespace

bool TRecordLayout::IsProvider(const std::string& Name)
{
    return Name == "1und1" || Name == "hosteurope" || Name == "none";
}

TRecordLayout TRecordLayout::ForProvider(const std::string& Name)
{
    if (Name == "1und1")
        return TRecordLayout(TKind::k1und1);
    if (Name == "hosteurope")
        return TRecordLayout(TKind::kHosteurope);
    if (Name == "none")
        return TRecordLayout(TKind::kNone);
    throw Exception("Unknown record layout \"" + Name + "\": use 1und1, hosteurope or none.");
}

TDomainField TRecordLayout::Locate(std::string_view V) const
{
    if (FKind == TKind::kNone)
        return {};
    const bool Is1und1 = FKind == TKind::k1und1;
#if HAS_WIDE_SCANS
    return ByteScan::WideScans() ? PlaceFieldWide(V, Is1und1) : PlaceFieldNarrow(V, Is1und1);
#else
    return PlaceFieldNarrow(V, Is1und1);
#endif
}
