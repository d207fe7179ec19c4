// The every-domain mode of the split job: each record goes to the output
// that its domain and date name, rewritten as a one-domain run for that
// domain would rewrite it. Records whose domain cannot name a file go,
// unchanged, to the output of the domain "_unknown".
//
// A chunk is routed in two steps. RouteRecords needs nothing but the chunk,
// so either thread may run it: it rewrites the records into the chunk's
// arena, each with its CR LF, and groups them by key (domain and date) in a
// table of the chunk's own. WriteRouted runs on the job's thread in the
// order of the input: it maps the chunk's few keys to outputs, making an
// output when it is first needed, and hands each output its records, which
// the outputs gather into large writes.
#include "PreprocessLog.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr std::size_t FirstTableSize = 64; // a power of two

} // namespace

void TPreprocessLog::RouteRecords(TStringList& Lines, std::size_t Count, TRoutedChunk& Chunk) const
{
    std::size_t Needed = 0;
    for (std::size_t I = 0; I < Count; ++I)
        Needed += Lines[I].Length + 2;
    Chunk.Arena.Grow(Needed);
    Chunk.ArenaUsed = 0;
    Chunk.Segments.clear();
    Chunk.KeyCount = 0;
    if (Chunk.Table.empty())
        Chunk.Table.resize(FirstTableSize);
    std::fill(Chunk.Table.begin(), Chunk.Table.end(), -1);
    Chunk.Found = 0;
    Chunk.Removed = 0;
    for (std::size_t I = 0; I < Count; ++I)
        if (!Lines[I].Empty()) // empty lines are no records, as in one-domain runs
            RouteRecord(Lines[I], Chunk);
}

void TPreprocessLog::RouteRecord(TByteSpan Line, TRoutedChunk& Chunk) const
{
    const TDomainField F = LocateDomainField(Line.View());
    if (FFilterDomain && !DomainMatches(F.Field))
        return;
    ++Chunk.Found;

    if (FTemplate->UsesDate())
        ReadRecordDate(Line.View(), Chunk.Record);
    else
        Chunk.Record.DateKnown = false; // one output per domain, whatever the date
    std::string& Domain = Chunk.Text;
    bool Unknown = !F.Found || !LowerSafeNamePart(F.Field, Domain);
    if (!Unknown && FMixDomains && Domain.starts_with("www.")) {
        Domain.erase(0, 4); // both forms share one output
        Unknown = !IsSafeNamePart(Domain);
    }
    if (Unknown)
        Domain.assign(UnknownDomain);
    std::size_t Key = ChunkKey(Chunk, Domain.size());

    char* const At = Chunk.Arena.Data() + Chunk.ArenaUsed;
    std::memcpy(At, Line.Data, Line.Length);
    TByteSpan Out{At, Line.Length};
    if (!Unknown) {
        if (FRemoveDomain)
            Delete(Out, F.DeleteFrom, F.DeleteCount);
        bool Removed = false;
        bool Keep = true;
        if (FRemoveDomainInRequest) {
            const TChunkKey& K = Chunk.Keys[Key];
            Keep = !K.RequestDomain.empty();
            if (Keep)
                Removed = StripRequest(Out, K.RequestDomain, K.RequestPattern);
        }
        if (!Keep || Out.Empty()) {
            // A rewrite that would lose the record: it goes as it was read.
            std::memcpy(At, Line.Data, Line.Length);
            Out.Length = Line.Length;
            Chunk.Text.assign(UnknownDomain);
            Key = ChunkKey(Chunk, UnknownDomain.size());
        } else if (Removed) {
            ++Chunk.Removed;
        }
    }
    Out.Data[Out.Length] = '\r';
    Out.Data[Out.Length + 1] = '\n';

    const auto Segment = static_cast<std::int64_t>(Chunk.Segments.size());
    Chunk.Segments.push_back({Chunk.ArenaUsed, Out.Length + 2, -1});
    Chunk.ArenaUsed += Out.Length + 2;
    TChunkKey& K = Chunk.Keys[Key];
    if (K.Head < 0)
        K.Head = Segment;
    else
        Chunk.Segments[static_cast<std::size_t>(K.Tail)].Next = Segment;
    K.Tail = Segment;
}

// The chunk's key for the domain in Chunk.Text (DomainLength bytes) and the
// record's date, added when new. The key text holds only the date fields
// the template uses: records that go to one output share one key.
std::size_t TPreprocessLog::ChunkKey(TRoutedChunk& Chunk, std::size_t DomainLength) const
{
    std::string& Text = Chunk.Text;
    const TRecordKey& R = Chunk.Record;
    Text += '/';
    if (R.DateKnown) {
        Text += 'd';
        if (FKeyUsesYear)
            Text.append(R.Year, 4);
        if (FKeyUsesMonth)
            Text.append(R.Month, 2);
        if (FKeyUsesDay)
            Text.append(R.Day, 2);
    }
    const std::size_t Hash = std::hash<std::string_view>{}(Text);
    const std::size_t Mask = Chunk.Table.size() - 1;
    std::size_t At = Hash & Mask;
    for (; Chunk.Table[At] >= 0; At = (At + 1) & Mask) {
        const TChunkKey& K = Chunk.Keys[static_cast<std::size_t>(Chunk.Table[At])];
        if (K.Hash == Hash && K.Text == Text)
            return static_cast<std::size_t>(Chunk.Table[At]);
    }

    const std::size_t Index = Chunk.KeyCount++;
    if (Index == Chunk.Keys.size())
        Chunk.Keys.emplace_back();
    TChunkKey& K = Chunk.Keys[Index];
    K.Text = Text;
    K.Hash = Hash;
    K.Key.Domain.assign(Text, 0, DomainLength);
    K.Key.DateKnown = R.DateKnown;
    std::memcpy(K.Key.Year, R.Year, sizeof R.Year);
    std::memcpy(K.Key.Month, R.Month, sizeof R.Month);
    std::memcpy(K.Key.Day, R.Day, sizeof R.Day);
    K.Head = K.Tail = -1;
    if (FRemoveDomainInRequest) {
        // The request domain as a one-domain run would normalise it.
        const std::string_view Domain(K.Key.Domain);
        K.RequestDomain.assign(Domain.starts_with("www.") ? Domain.substr(4) : Domain);
        K.RequestPattern = TWildcardPattern(K.RequestDomain);
    }
    Chunk.Table[At] = static_cast<std::int32_t>(Index);

    if (2 * Chunk.KeyCount > Chunk.Table.size()) {
        Chunk.Table.assign(2 * Chunk.Table.size(), -1);
        const std::size_t NewMask = Chunk.Table.size() - 1;
        for (std::size_t I = 0; I < Chunk.KeyCount; ++I) {
            std::size_t Slot = Chunk.Keys[I].Hash & NewMask;
            while (Chunk.Table[Slot] >= 0)
                Slot = (Slot + 1) & NewMask;
            Chunk.Table[Slot] = static_cast<std::int32_t>(I);
        }
    }
    return Index;
}

// The output for a key, made when it is first needed.
std::size_t TPreprocessLog::RouteFor(const TRecordKey& Key, const std::string& Text)
{
    const auto Found = FRouteByKey.find(Text);
    if (Found != FRouteByKey.end())
        return Found->second;
    const std::size_t Index = FOutputs->Get(FTemplate->Expand(Key));
    FRouteByKey.emplace(Text, Index);
    return Index;
}

// On the job's thread, in the order of the input. The outputs are asked for
// in the order a one-thread, record-by-record run would ask, so the same
// output is made or refused first; nothing of the chunk is written before
// all its outputs stand. Then each output gets its records, in their order,
// the outputs in the order of their first record.
void TPreprocessLog::WriteRouted(TRoutedChunk& Chunk)
{
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I)
        Chunk.Keys[I].Route = RouteFor(Chunk.Keys[I].Key, Chunk.Keys[I].Text);

    if (FRouteKey.size() < FOutputs->Count())
        FRouteKey.resize(FOutputs->Count(), -1);
    FRouteOrder.clear();
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I) {
        TChunkKey& K = Chunk.Keys[I];
        K.NextOfRoute = -1;
        if (K.Head < 0)
            continue;
        std::int64_t& First = FRouteKey[K.Route];
        if (First < 0) {
            First = static_cast<std::int64_t>(I);
            FRouteOrder.push_back(K.Route);
            continue;
        }
        // Another key of the same output: chained behind the first.
        std::size_t Last = static_cast<std::size_t>(First);
        while (Chunk.Keys[Last].NextOfRoute >= 0)
            Last = static_cast<std::size_t>(Chunk.Keys[Last].NextOfRoute);
        Chunk.Keys[Last].NextOfRoute = static_cast<std::int64_t>(I);
    }
    const auto FirstRecord = [this, &Chunk](std::size_t Route) {
        std::int64_t Head = -1;
        for (std::int64_t K = FRouteKey[Route]; K >= 0; K = Chunk.Keys[static_cast<std::size_t>(K)].NextOfRoute) {
            const std::int64_t H = Chunk.Keys[static_cast<std::size_t>(K)].Head;
            if (Head < 0 || H < Head)
                Head = H;
        }
        return Head;
    };
    std::sort(FRouteOrder.begin(), FRouteOrder.end(),
              [&FirstRecord](std::size_t A, std::size_t B) { return FirstRecord(A) < FirstRecord(B); });
    // Every output's mark is cleared, even when a write fails.
    struct TClearMarks {
        std::vector<std::int64_t>& Marks;
        const std::vector<std::size_t>& Routes;
        ~TClearMarks()
        {
            for (const std::size_t Route : Routes)
                Marks[Route] = -1;
        }
    } Clear{FRouteKey, FRouteOrder};
    for (const std::size_t Route : FRouteOrder)
        WriteRoute(Chunk, Route, static_cast<std::size_t>(FRouteKey[Route]));
}

// The records of one output, starting with key First and the keys chained
// behind it, merged into the order of the input. Records that lie side by
// side in the arena go as one piece.
void TPreprocessLog::WriteRoute(TRoutedChunk& Chunk, std::size_t Route, std::size_t First)
{
    std::size_t From = 0, Size = 0;
    const auto Add = [&](const TSegment& Seg) {
        if (Size > 0 && From + Size != Seg.Offset) {
            FOutputs->Write(Route, Chunk.Arena.Data() + From, Size);
            Size = 0;
        }
        if (Size == 0)
            From = Seg.Offset;
        Size += Seg.Length;
    };
    if (Chunk.Keys[First].NextOfRoute < 0) {
        for (std::int64_t S = Chunk.Keys[First].Head; S >= 0; S = Chunk.Segments[static_cast<std::size_t>(S)].Next)
            Add(Chunk.Segments[static_cast<std::size_t>(S)]);
    } else {
        // Only a template whose fields can run together gives two keys one
        // name; the lists are merged by record number, always the lowest.
        for (;;) {
            std::int64_t Best = -1;
            std::size_t BestKey = 0;
            for (std::int64_t K = static_cast<std::int64_t>(First); K >= 0;
                 K = Chunk.Keys[static_cast<std::size_t>(K)].NextOfRoute) {
                const std::int64_t H = Chunk.Keys[static_cast<std::size_t>(K)].Head;
                if (H >= 0 && (Best < 0 || H < Best)) {
                    Best = H;
                    BestKey = static_cast<std::size_t>(K);
                }
            }
            if (Best < 0)
                break;
            const TSegment& Seg = Chunk.Segments[static_cast<std::size_t>(Best)];
            Chunk.Keys[BestKey].Head = Seg.Next;
            Add(Seg);
        }
    }
    if (Size > 0)
        FOutputs->Write(Route, Chunk.Arena.Data() + From, Size);
}
