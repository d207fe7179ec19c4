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

TDomainMatcher::TDomainMatcher(const std::string& Domain, bool MixDomains)
    : FDomain(Domain), FAltDomain(MixDomains ? TwinOf(Domain) : std::string())
{
}

bool TDomainMatcher::Matches(std::string_view Field) const
{
    const std::string_view Cut = Field.substr(0, std::min(Field.size(), MaxFieldLength));
    return FDomain.Matches(Cut) || FAltDomain.Matches(Cut);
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
                                                       std::string_view Domain, const TWildcardPattern& Pattern)
{
    if (HttpPrefix.Matches(Copy(L.View(), Target, std::min<TPosition>(7, Room)))) {
        Delete(L, Target, 7);
        Room -= 7;
    }
    if (WwwPrefix.Matches(Copy(L.View(), Target, std::min<TPosition>(4, Room)))) {
        Delete(L, Target, 4);
        Room -= 4;
    }
    const TPosition DomainLength = std::min(Length(Domain), Room);
    if (!Pattern.Matches(Copy(L.View(), Target, DomainLength)))
        return false;
    Delete(L, Target, DomainLength);
    return true;
}

} // namespace

bool StripRequest(TByteSpan& L, std::string_view Domain, const TWildcardPattern& Pattern)
{
    const TPosition P = Pos(B, L.View());
    const TPosition Target = PosFrom(" ", L.View(), P + 3) + 1; // after the method
    return StripTarget(L, Target, Length(L.View()), Domain, Pattern);
}

bool StripRequestItem(TByteSpan& L, const TDomainField& F, std::string_view Domain, const TWildcardPattern& Pattern)
{
    if (F.RequestCount < 0)
        return false; // the record does not reach its request item
    const std::string_view Request = Copy(L.View(), F.RequestFrom, F.RequestCount);
    const std::size_t Space = Request.find(' ');
    if (Space == std::string_view::npos)
        return false; // no target after a method
    const TPosition Target = F.RequestFrom + static_cast<TPosition>(Space) + 1;
    return StripTarget(L, Target, F.RequestFrom + F.RequestCount - Target, Domain, Pattern);
}

TRecordFilter::TRecordFilter(TRecordLayout Layout, const std::string& Domain, bool MixDomains, bool RemoveDomain)
    : FLayout(std::move(Layout)), FMatcher(Domain, MixDomains),
      FSieve(FLayout.Filters() ? TDomainSieve(Domain, MixDomains) : TDomainSieve()), FRemoveDomain(RemoveDomain)
{
}

void TRecordFilter::SetRequestDomain(const std::string& RequestDomain)
{
    FRequestDomain = NormalizeRequestDomain(RequestDomain);
    FRequestPattern = TWildcardPattern(FRequestDomain);
}

bool TRecordFilter::Filter(TByteSpan& L, TDomainField& F) const
{
    if (!FLayout.Filters())
        return true;
    const bool Request = !FRequestDomain.empty() && FLayout.HasRequestItem();
    F = FLayout.Locate(L.View(), Request ? TRecordLayout::wRequest : 0);
    if (!Keeps(F))
        return false;
    if (FRemoveDomain) {
        Delete(L, F.DeleteFrom, F.DeleteCount);
        F.ColumnDeleted();
    }
    return true;
}

bool TRecordFilter::StripRequestDomain(TByteSpan& L, const TDomainField* Located) const
{
    if (!FLayout.HasRequestItem())
        return StripRequest(L, FRequestDomain, FRequestPattern);
    if (Located && FLayout.Filters())
        return StripRequestItem(L, *Located, FRequestDomain, FRequestPattern);
    return StripRequestItem(L, FLayout.Locate(L.View(), TRecordLayout::wRequest), FRequestDomain, FRequestPattern);
}
