/*
 * Keeps one row of counts per domain, found by name through a map keyed on views of the rows' own
 * names; Clear empties both at once.
 */
#include "DomainStats.h"

#include <algorithm>

std::size_t TDomainStatistics::Row(const std::string& Domain)
{
    const auto Found = FByDomain.find(Domain);
    if (Found != FByDomain.end())
        return Found->second;
    FRows.push_back({Domain, {}});
    // The key views the stored name, which push_back on a deque never moves.
    FByDomain.emplace(FRows.back().Domain, FRows.size() - 1);
    return FRows.size() - 1;
}

std::vector<const TDomainStatistics::TRow*> TDomainStatistics::Sorted() const
{
    std::vector<const TRow*> Rows;
    Rows.reserve(FRows.size());
    for (const TRow& Row : FRows)
        Rows.push_back(&Row);
    std::sort(Rows.begin(), Rows.end(), [](const TRow* A, const TRow* B) {
        return A->Counts.Records != B->Counts.Records ? A->Counts.Records > B->Counts.Records : A->Domain < B->Domain;
    });
    return Rows;
}

void TDomainStatistics::Clear()
{
    FRows.clear();
    FByDomain.clear();
    FTotal = {};
}
