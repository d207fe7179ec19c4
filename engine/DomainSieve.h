// A look for the domain over a whole chunk of records before any record is
// taken apart. When domains are mixed, a kept record's domain field matches
// the domain or its www. twin, so the record holds, in some case of its
// letters, the longest run of the domain without wildcards that both forms
// share: the records before the next place that run stands are dropped
// without finding their fields. Most records of a shared log belong to other
// domains, and this look costs a fraction of finding their fields.
#pragma once

#include <cstddef>
#include <string>

class TStringList;

class TDomainSieve {
public:
    // Looks for nothing (Active is false).
    TDomainSieve() = default;
    TDomainSieve(const std::string& Domain, bool MixDomains);

    // Whether there is a run worth looking for.
    bool Active() const { return !FNeedle.empty(); }
    // Cuts Text into lines as TStringList::SetText does, but puts into
    // Lines only those where the run stands, and returns how many lines
    // Text has in all. One pass: the look for the run, the count of the
    // breaks and the start of the line a place lies in come from the same
    // loads. The sieve must be active.
    std::size_t CutLines(TStringList& Lines, char* Text, std::size_t Length) const;

private:
    std::string FNeedle; // lower-cased
};
