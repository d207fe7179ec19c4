// The every-domain mode of the split job: each record goes to the output
// that its domain and date name, rewritten as a one-domain run for that
// domain would rewrite it. Records whose domain cannot name a file go,
// unchanged, to the output of the domain "_unknown".
//
// Routed records are copied into an arena, each with its CR LF; at the end
// of the chunk they are handed to their outputs, which gather them into
// large writes, so the number of writes follows the bytes, not the records.
#include "PreprocessLog.h"

#include <cstring>

void TPreprocessLog::RouteLines(std::size_t Count)
{
    std::size_t Needed = 0;
    for (std::size_t I = 0; I < Count; ++I)
        Needed += FLines[I].Length + 2;
    FArena.Grow(Needed);
    FArenaUsed = 0;
    for (std::size_t I = 0; I < Count; ++I)
        if (!FLines[I].Empty()) // empty lines are no records, as in one-domain runs
            RouteLine(FLines[I]);
    WriteRouted();
}

void TPreprocessLog::RouteLine(TByteSpan Line)
{
    const TDomainField F = LocateDomainField(Line.View());
    if (FFilterDomain && !DomainMatches(F.Field))
        return;
    ++FFoundRecords;

    if (FTemplate->UsesDate())
        ReadRecordDate(Line.View(), FKey);
    else
        FKey.DateKnown = false; // one output per domain, whatever the date
    bool Unknown = !F.Found || !LowerSafeNamePart(F.Field, FKey.Domain);
    if (!Unknown && FMixDomains && FKey.Domain.starts_with("www.")) {
        FKey.Domain.erase(0, 4); // both forms share one output
        Unknown = !IsSafeNamePart(FKey.Domain);
    }
    if (Unknown)
        FKey.Domain.assign(UnknownDomain);
    std::size_t Route = RouteFor(FKey);

    char* const At = FArena.Data() + FArenaUsed;
    std::memcpy(At, Line.Data, Line.Length);
    TByteSpan Out{At, Line.Length};
    if (!Unknown) {
        if (FRemoveDomain)
            Delete(Out, F.DeleteFrom, F.DeleteCount);
        bool Removed = false;
        bool Keep = true;
        if (FRemoveDomainInRequest) {
            const TRoute& R = FRoutes[Route];
            Keep = !R.RequestEmpty;
            if (Keep)
                Removed = StripRequest(Out, R.RequestDomain, R.RequestPattern);
        }
        if (!Keep || Out.Empty()) {
            // A rewrite that would lose the record: it goes as it was read.
            std::memcpy(At, Line.Data, Line.Length);
            Out.Length = Line.Length;
            FKey.Domain.assign(UnknownDomain);
            Route = RouteFor(FKey);
        } else if (Removed) {
            ++FRemovedDomains;
        }
    }
    Out.Data[Out.Length] = '\r';
    Out.Data[Out.Length + 1] = '\n';

    const auto Segment = static_cast<std::int64_t>(FSegments.size());
    FSegments.push_back({FArenaUsed, Out.Length + 2, -1});
    FArenaUsed += Out.Length + 2;
    TRoute& R = FRoutes[Route];
    if (R.Head < 0) {
        R.Head = Segment;
        FTouched.push_back(Route);
    } else {
        FSegments[static_cast<std::size_t>(R.Tail)].Next = Segment;
    }
    R.Tail = Segment;
}

// The output for a domain and date, made when it is first needed.
std::size_t TPreprocessLog::RouteFor(const TRecordKey& Key)
{
    FKeyText.assign(Key.Domain);
    FKeyText += '/';
    if (Key.DateKnown) {
        FKeyText.append(Key.Year, 4);
        FKeyText.append(Key.Month, 2);
        FKeyText.append(Key.Day, 2);
    }
    const auto Found = FRouteByKey.find(FKeyText);
    if (Found != FRouteByKey.end())
        return Found->second;

    const std::size_t Index = FOutputs->Get(FTemplate->Expand(Key));
    if (Index == FRoutes.size()) {
        // The request domain as a one-domain run would normalise it.
        TRoute R;
        R.RequestDomain = Key.Domain;
        if (R.RequestDomain.starts_with("www."))
            R.RequestDomain.erase(0, 4);
        R.RequestEmpty = R.RequestDomain.empty();
        R.RequestPattern = TWildcardPattern(R.RequestDomain);
        FRoutes.push_back(std::move(R));
    }
    FRouteByKey.emplace(FKeyText, Index);
    return Index;
}

// Each output's records of the chunk, in their order. Records that lie
// side by side in the arena go as one piece.
void TPreprocessLog::WriteRouted()
{
    for (const std::size_t Route : FTouched) {
        TRoute& R = FRoutes[Route];
        std::size_t From = 0, Size = 0;
        for (std::int64_t S = R.Head; S >= 0; S = FSegments[static_cast<std::size_t>(S)].Next) {
            const TSegment& Seg = FSegments[static_cast<std::size_t>(S)];
            if (Size > 0 && From + Size != Seg.Offset) {
                FOutputs->Write(Route, FArena.Data() + From, Size);
                Size = 0;
            }
            if (Size == 0)
                From = Seg.Offset;
            Size += Seg.Length;
        }
        FOutputs->Write(Route, FArena.Data() + From, Size);
        R.Head = R.Tail = -1;
    }
    FTouched.clear();
    FSegments.clear();
}
