#include "RecordFilters.h"

#include "Exceptions.h"

namespace {

// Bracket-space-quote: the end of the time stamp, the start of the request line.
constexpr std::string_view B = "] \"";

// Domain fields are compared on their first 255 bytes only.
constexpr std::size_t MaxFieldLength = 255;

const TWildcardPattern HttpPrefix("http://");
const TWildcardPattern WwwPrefix("www.");

std::string TwinOf(const std::string& Domain)
{
    return Domain.starts_with("www.") ? Domain.substr(4) : "www." + Domain;
}

} // namespace

TDomainMatcher::TDomainMatcher(const std::vector<std::string>& Domains, bool MixDomains)
{
    for (const std::string& Domain : Domains) {
        FPatterns.emplace_back(Domain);
        // Two patterns are pushed for every domain, so the matcher's patterns come in pairs
        // whether or not domains are mixed.
        FPatterns.emplace_back(MixDomains ? TwinOf(Domain) : std::string());
    }
}

bool TDomainMatcher::Matches(std::string_view Field) const
{
    const std::string_view Cut = Field.substr(0, std::min(Field.size(), MaxFieldLength));
    for (const TWildcardPattern& Pattern : FPatterns)
        if (Pattern.Matches(Cut))
            return true;
    return false;
}

std::string NormalizeRequestDomain(std::string Domain)
{
    if (Domain.starts_with("http://"))
        Domain.erase(0, 7);
    if (Domain.starts_with("www."))
        Domain.erase(0, 4);
    if (Domain.empty())
        throw ERangeError();
    if (Domain.back() == '/')
        Domain.pop_back();
    if (Domain.empty())
        throw ERangeError();
    return Domain;
}

namespace {

// The rewriting of the target at Target, which may reach Room bytes.
__attribute__((always_inline)) inline bool StripTarget(TByteSpan& L, TPosition Target, TPosition Room,
                                                       std::span<const TRequestDomain> Domains)
{
    // Room limits each copy to the target's bytes, so a target shorter than the prefix copies too
    // little to match it.
    if (HttpPrefix.Matches(Copy(L.View(), Target, std::min<TPosition>(7, Room)))) {
        Delete(L, Target, 7);
        // The deleted bytes pulled the rest left, so the target's room shrinks by the same count.
        Room -= 7;
    }
    if (WwwPrefix.Matches(Copy(L.View(), Target, std::min<TPosition>(4, Room)))) {
        Delete(L, Target, 4);
        Room -= 4;
    }
    // Domains are tried in list order, and the first that matches is removed.
    for (const TRequestDomain& D : Domains) {
        const TPosition DomainLength = std::min(Length(D.Domain), Room);
        if (D.Pattern.Matches(Copy(L.View(), Target, DomainLength))) {
            Delete(L, Target, DomainLength);
            return true;
        }
    }
    return false;
}

} // namespace

bool StripRequest(TByteSpan& L, std::span<const TRequestDomain> Domains)
{
    const TPosition P = Pos(B, L.View());
    // P + 3 is the first byte of the method behind the quote; the space after the method plus one
    // is where the target starts.
    const TPosition Target = PosFrom(" ", L.View(), P + 3) + 1; // after the method
    return StripTarget(L, Target, Length(L.View()), Domains);
}

bool StripRequestItem(TByteSpan& L, const TDomainField& F, std::span<const TRequestDomain> Domains)
{
    if (F.RequestCount < 0)
        return false; // the record does not reach its request item
    const std::string_view Request = Copy(L.View(), F.RequestFrom, F.RequestCount);
    const std::size_t Space = Request.find(' ');
    if (Space == std::string_view::npos)
        return false; // no target after a method
    const TPosition Target = F.RequestFrom + static_cast<TPosition>(Space) + 1;
    // Room ends at the item's end: RequestFrom 10 with "GET /x HTTP/1.1" (15 bytes) puts the
    // target at 14, with room 11.
    return StripTarget(L, Target, F.RequestFrom + F.RequestCount - Target, Domains);
}

TRecordFilter::TRecordFilter(TRecordLayout Layout, const std::vector<std::string>& Domains, bool MixDomains,
                             bool RemoveDomain)
    : FLayout(std::move(Layout)), FMatcher(Domains, MixDomains),
      // The sieve looks for one run: records of several domains hold one of several.
      FSieve(FLayout.Filters() && Domains.size() == 1 ? TDomainSieve(Domains.front(), MixDomains) : TDomainSieve()),
      FRemoveDomain(RemoveDomain)
{
}

void TRecordFilter::SetRequestDomains(const std::vector<std::string>& RequestDomains)
{
    if (RequestDomains.empty())
        throw ERangeError(); // as an empty domain: nothing to strip
    FRequestDomains.clear();
    for (const std::string& Domain : RequestDomains) {
        std::string Normal = NormalizeRequestDomain(Domain);
        TWildcardPattern Pattern(Normal);
        FRequestDomains.push_back({std::move(Normal), std::move(Pattern)});
    }
    // Only layouts with a request item ask Locate for it; the providers find the target by their
    // own rule.
    FRequestWant = !FRequestDomains.empty() && FLayout.HasRequestItem() ? TRecordLayout::wRequest : 0;
}

bool TRecordFilter::Filter(TByteSpan& L, TDomainField& F) const
{
    if (!FLayout.Filters())
        return true;
    if (!Select(L.View(), F, 0))
        return false;
    RemoveColumn(L, F);
    return true;
}

void TRecordFilter::RemoveColumn(TByteSpan& L, TDomainField& F) const
{
    if (FRemoveDomain) {
        Delete(L, F.DeleteFrom, F.DeleteCount);
        // This keeps F's request place valid after the deletion, so StripRequestDomain can be
        // passed F.
        F.ColumnDeleted();
    }
}

bool TRecordFilter::StripRequestDomain(TByteSpan& L, const TDomainField* Located) const
{
    // Provider layouts find the target behind the time stamp's "] \"".
    if (!FLayout.HasRequestItem())
        return StripRequest(L, FRequestDomains);
    if (Located && FLayout.Filters())
        return StripRequestItem(L, *Located, FRequestDomains);
    // Without places from Filter, the request item is located afresh.
    return StripRequestItem(L, FLayout.Locate(L.View(), TRecordLayout::wRequest), FRequestDomains);
}
