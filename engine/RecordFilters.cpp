// The record filters of the split job: which records belong to the domain,
// and how kept records are rewritten.
//
// Records are not parsed. The domain field is found by position rules over
// the combined access-log layout, so every line, well formed or not, goes
// through the same steps:
//   1und1       ... "GET /x HTTP/1.1" 200 512 www.example.com "referrer" "agent"
//   hosteurope  ... "GET /x HTTP/1.1" 200 512 "referrer" "agent" "www.example.com"
#include "PreprocessLog.h"

#include "ByteScan.h"
#include "ByteString.h"
#include "Exceptions.h"

#include <bit>

namespace {

// Quote-space: the end of the quoted request line.
constexpr std::string_view Q = "\" ";
// Bracket-space-quote: the end of the time stamp, the start of the request line.
constexpr std::string_view B = "] \"";
// Quote-space-quote: the seam between two quoted fields.
constexpr std::string_view S = "\" \"";

// Domain fields are compared on their first 255 bytes only.
constexpr std::size_t MaxFieldLength = 255;

const TWildcardPattern HttpPrefix("http://");
const TWildcardPattern WwwPrefix("www.");

std::string_view CutField(std::string_view Field)
{
    return Field.substr(0, std::min(Field.size(), MaxFieldLength));
}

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

// The positions of the domain field, as TPreprocessLog::LocateDomainField
// gives them; Is1und1 picks the layout.
struct TFieldPlace {
    TPosition DeleteFrom = 0;
    TPosition DeleteCount = 0;
    std::string_view Field;
    bool Found = false;
};

template <typename TScan>
TFieldPlace PlaceField(std::string_view V, bool Is1und1)
{
    const TPosition P1 = NextQuoted<TScan>(Q, V, 1); // end of the request line
    TPosition P2, P3, P4; // after the status code, after the byte count, the next space
    NextThreeSpaces<TScan>(V, P1 + 2, P2, P3, P4);
    TFieldPlace F;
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

__attribute__((flatten)) TFieldPlace PlaceFieldNarrow(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TNarrow>(V, Is1und1);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE TFieldPlace PlaceFieldWide(std::string_view V, bool Is1und1)
{
    return PlaceField<ByteScan::TWide>(V, Is1und1);
}
#endif

bool StartsWith(const std::string& Text, std::string_view Prefix)
{
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace

// The domain and its www. twin, which is kept too when domains are mixed.
void TPreprocessLog::PrepareDomainPatterns(const std::string& Domain)
{
    FDomain = Domain;
    if (!FMixDomains)
        FAltDomain.clear(); // an empty pattern matches only an empty field
    else if (StartsWith(FDomain, "www."))
        FAltDomain = FDomain.substr(4);
    else
        FAltDomain = "www." + FDomain;
    FDomainPattern = TWildcardPattern(FDomain);
    FAltDomainPattern = TWildcardPattern(FAltDomain);
}

// "http://www.example.com/" is used as "example.com". A domain that is empty
// by then would strip nothing and count every record, so it is refused
// before any file is touched.
void TPreprocessLog::NormalizeRequestDomain()
{
    if (StartsWith(FRequestDomain, "http://"))
        FRequestDomain.erase(0, 7);
    if (StartsWith(FRequestDomain, "www."))
        FRequestDomain.erase(0, 4);
    if (FRequestDomain.empty())
        throw ERangeError();
    if (FRequestDomain.back() == '/')
        FRequestDomain.pop_back();
    if (FRequestDomain.empty())
        throw ERangeError();
    FRequestDomainPattern = TWildcardPattern(FRequestDomain);
}

// The domain field by the position rules of the layout. Found is false when
// a place the rules look for is missing; the field is then what the rules
// give all the same, which is what the domain filter compares.
TPreprocessLog::TDomainField TPreprocessLog::LocateDomainField(std::string_view V) const
{
    if (FLayout == TLayout::lNone)
        return {};
    const bool Is1und1 = FLayout == TLayout::l1und1;
#if HAS_WIDE_SCANS
    const TFieldPlace F = ByteScan::WideScans() ? PlaceFieldWide(V, Is1und1) : PlaceFieldNarrow(V, Is1und1);
#else
    const TFieldPlace F = PlaceFieldNarrow(V, Is1und1);
#endif
    return {F.DeleteFrom, F.DeleteCount, F.Field, F.Found};
}

// Whether a domain field belongs to the domain or its twin; fields are
// compared on their first 255 bytes.
bool TPreprocessLog::DomainMatches(std::string_view Field) const
{
    const std::string_view Cut = CutField(Field);
    return FDomainPattern.Matches(Cut) || FAltDomainPattern.Matches(Cut);
}

TByteSpan TPreprocessLog::FilterRecord(std::size_t Index)
{
    return FilterRecord(FLines, Index);
}

// Reads only the options and the prepared patterns, so that two threads can
// filter the lines of two chunks at once.
TByteSpan TPreprocessLog::FilterRecord(TStringList& Lines, std::size_t Index) const
{
    TByteSpan& L = Lines[Index];
    if (FLayout == TLayout::lNone)
        return L;
    const TDomainField F = LocateDomainField(L.View());
    if (DomainMatches(F.Field)) {
        if (FRemoveDomain)
            Delete(L, F.DeleteFrom, F.DeleteCount);
    } else {
        L.Length = 0;
    }
    return L;
}

// Removes a leading http://, a leading www. and the request domain from the
// request target, counting the records that lose the domain.
TByteSpan TPreprocessLog::StripRequestDomain(std::size_t Index)
{
    return StripRequestDomain(FLines, Index, FRemovedDomains);
}

TByteSpan TPreprocessLog::StripRequestDomain(TStringList& Lines, std::size_t Index, std::int64_t& Removed) const
{
    TByteSpan& L = Lines[Index];
    if (StripRequest(L, FRequestDomain, FRequestDomainPattern))
        ++Removed;
    return L;
}

// The request rewriting for one domain; true when the domain was removed.
bool TPreprocessLog::StripRequest(TByteSpan& L, const std::string& Domain, const TWildcardPattern& Pattern) const
{
    const TPosition P = Pos(B, L.View());
    const TPosition Target = PosFrom(" ", L.View(), P + 3) + 1; // after the method

    if (HttpPrefix.Matches(Copy(L.View(), Target, 7)))
        Delete(L, Target, 7);
    if (WwwPrefix.Matches(Copy(L.View(), Target, 4)))
        Delete(L, Target, 4);
    const TPosition DomainLength = Length(Domain);
    if (!Pattern.Matches(Copy(L.View(), Target, DomainLength)))
        return false;
    Delete(L, Target, DomainLength);
    return true;
}
