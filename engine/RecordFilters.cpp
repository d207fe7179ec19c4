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

bool StripRequest(TByteSpan& L, std::string_view Domain, const TWildcardPattern& Pattern)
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

bool TRecordFilter::Filter(TByteSpan& L) const
{
    if (!FLayout.Filters())
        return true;
    const TDomainField F = FLayout.Locate(L.View());
    if (!Keeps(F))
        return false;
    if (FRemoveDomain)
        Delete(L, F.DeleteFrom, F.DeleteCount);
    return true;
}
