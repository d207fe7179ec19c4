// The record filters: which records belong to the domain, and how kept
// records are rewritten. They need nothing but a record layout and the
// domains, so any mode that reads records can use them; they read only what
// was prepared before, so several threads may share one filter.
#pragma once

#include "ByteString.h"
#include "DomainSieve.h"
#include "RecordLayout.h"
#include "StringList.h"
#include "WildMatch.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Whether a domain field names one of the domains, or, when domains are
// mixed, the www. twin of one. Fields are compared on their first 255 bytes.
class TDomainMatcher {
public:
    TDomainMatcher() = default;
    TDomainMatcher(const std::vector<std::string>& Domains, bool MixDomains);

    bool Matches(std::string_view Field) const;

private:
    // Each domain and its twin; without mixing the twin is empty and
    // matches only an empty field.
    std::vector<TWildcardPattern> FPatterns;
};

// A domain the request rewriting strips from targets.
struct TRequestDomain {
    std::string Domain;       // as NormalizeRequestDomain gives it
    TWildcardPattern Pattern; // made from it
};

// The request domain as the rewriting uses it: "http://www.example.com/" is
// "example.com". A domain that is empty by then would strip nothing and
// count every record, so it fails with ERangeError.
std::string NormalizeRequestDomain(std::string Domain);

// Removes a leading http://, a leading www. and then the first of Domains
// that follows them from the request target of Line, in place. True when a
// domain was removed. The target follows the method: the first space after
// the "] \"" that ends the time stamp.
bool StripRequest(TByteSpan& Line, std::span<const TRequestDomain> Domains);
// The same for the request item of F, located in Line: its target follows
// the first space in it, and nothing outside the item is removed.
bool StripRequestItem(TByteSpan& Line, const TDomainField& F, std::span<const TRequestDomain> Domains);

// The domain filter and the request rewriting of one run, set up once.
class TRecordFilter {
public:
    TRecordFilter() = default;
    // Records of Layout are kept when their field matches one of Domains
    // (or its twin); kept records lose the domain column when RemoveDomain
    // is set.
    TRecordFilter(TRecordLayout Layout, const std::vector<std::string>& Domains, bool MixDomains, bool RemoveDomain);
    TRecordFilter(TRecordLayout Layout, const std::string& Domain, bool MixDomains, bool RemoveDomain)
        : TRecordFilter(std::move(Layout), std::vector<std::string>{Domain}, MixDomains, RemoveDomain) {}

    // The request rewriting for RequestDomains, each normalised; fails as
    // NormalizeRequestDomain does, and so does an empty list. A target
    // loses the first that it holds.
    void SetRequestDomains(const std::vector<std::string>& RequestDomains);
    void SetRequestDomain(const std::string& RequestDomain) { SetRequestDomains({RequestDomain}); }

    const TRecordLayout& Layout() const { return FLayout; }
    bool DomainMatches(std::string_view Field) const { return FMatcher.Matches(Field); }
    // Whether a record whose domain field is F belongs to the domain. In
    // the layouts that name the host, a record without that field has no
    // domain; the providers' rules compare what they found all the same.
    bool Keeps(const TDomainField& F) const
    {
        return (F.Found || !FLayout.NamesHost()) && FMatcher.Matches(F.Field);
    }
    bool RemovesDomain() const { return FRemoveDomain; }
    // What records that may be kept must hold (TDomainSieve).
    const TDomainSieve& Sieve() const { return FSieve; }

    // Keeps or drops Line: false when it is dropped. A kept line loses its
    // domain column when asked; with the layout "none" every line is kept
    // as it is. F gets the places of the line as kept, with the request
    // item when the request rewriting is set.
    bool Filter(TByteSpan& Line, TDomainField& F) const;
    // Filter in two steps, for a caller that reads the record before it
    // loses its column: Select locates the places of Want and those the
    // request rewriting needs and says whether the record is kept,
    // RemoveColumn then removes the column of a kept one when asked.
    bool Select(std::string_view Line, TDomainField& F, unsigned Want) const
    {
        F = FLayout.Locate(Line, Want | FRequestWant);
        return !FLayout.Filters() || Keeps(F);
    }
    void RemoveColumn(TByteSpan& Line, TDomainField& F) const;
    bool Filter(TByteSpan& Line) const
    {
        TDomainField F;
        return Filter(Line, F);
    }
    // The request rewriting; true when the line lost the request domain.
    // Located is what Filter gave for the line, if it ran.
    bool StripRequestDomain(TByteSpan& Line, const TDomainField* Located = nullptr) const;

private:
    TRecordLayout FLayout;
    TDomainMatcher FMatcher;
    TDomainSieve FSieve;
    bool FRemoveDomain = true;
    std::vector<TRequestDomain> FRequestDomains;
    unsigned FRequestWant = 0; // the request item, for a layout that names one
};
