#include "DomainRouting.h"

#include "SyslogHeader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t FirstTableSize = 64; // a power of two
constexpr std::size_t MaxAliasLength = 256;
// What the request rewriting deletes besides the domain: "http://", "www.".
constexpr std::size_t RequestPrefixes = 11;

} // namespace

TDomainRouter::TDomainRouter(const TRecordFilter& Filter, bool FilterDomain, bool MixDomains,
                             bool RemoveDomainInRequest, const std::string& Template)
    : FFilter(Filter), FFilterDomain(FilterDomain), FMixDomains(MixDomains),
      FRemoveDomainInRequest(RemoveDomainInRequest), FTemplate(Template),
      FWant((RemoveDomainInRequest && Filter.Layout().HasRequestItem() ? TRecordLayout::wRequest : 0) |
            (FTemplate.UsesDate() ? TRecordLayout::wTime : 0)),
      FDated(FTemplate.UsesDate())
{
}

void TDomainRouter::SetStatistics(TDomainStatistics* Statistics, bool Counting)
{
    FStatistics = Statistics;
    FCounting = Counting;
    if (FStatistics) {
        FCountWant = FFilter.Layout().Findable(TRecordLayout::wSize | TRecordLayout::wTime);
        FStatistics->FHasBytes = (FCountWant & TRecordLayout::wSize) != 0;
        FWant |= FCountWant;
    }
}

void TDomainRouter::BeginChunk(TRoutedChunk& Chunk) const
{
    Chunk.Segments.clear();
    Chunk.KeyCount = 0;
    if (Chunk.Table.empty()) {
        Chunk.Table.resize(FirstTableSize);
        Chunk.AliasTable.resize(FirstTableSize);
    }
    std::fill(Chunk.Table.begin(), Chunk.Table.end(), -1);
    std::fill(Chunk.AliasTable.begin(), Chunk.AliasTable.end(), -1);
    Chunk.Aliases.clear();
    Chunk.FieldText.clear();
    if (FSyslog && FTemplate.UsesServer()) {
        if (Chunk.HostTable.empty())
            Chunk.HostTable.resize(FirstTableSize);
        std::fill(Chunk.HostTable.begin(), Chunk.HostTable.end(), -1);
        Chunk.HostCount = 0;
        Chunk.HostText.clear();
    }
    Chunk.Host = 0;
    Chunk.Found = 0;
    Chunk.Removed = 0;
    Chunk.NotSyslog = 0;
    Chunk.Record.DateKnown = false;
    Chunk.Date = 0;
}

void TDomainRouter::RouteRecords(TStringList& Lines, std::size_t Count, TRoutedChunk& Chunk) const
{
    BeginChunk(Chunk);
    for (std::size_t I = 0; I < Count; ++I)
        if (!Lines[I].Empty()) // empty lines are no records, as in one-domain runs
            RouteRecord(Lines[I], Chunk);
    // A record that named a domain asked for a key of its own.
    Chunk.NamedDomain = false;
    for (std::size_t K = 0; K < Chunk.KeyCount && !Chunk.NamedDomain; ++K)
        Chunk.NamedDomain = Chunk.Keys[K].Key.Domain != UnknownDomain;
    if (FCounting)
        return;

    // Each key's records side by side, in their order.
    std::size_t Offset = 0;
    for (std::size_t K = 0; K < Chunk.KeyCount; ++K) {
        Chunk.Keys[K].Offset = Offset;
        Offset += Chunk.Keys[K].Size;
        Chunk.Keys[K].Size = 0;
    }
    Chunk.Arena.Grow(Offset);
    for (TSegment& Seg : Chunk.Segments) {
        TChunkKey& K = Chunk.Keys[Seg.Key];
        char* const At = Chunk.Arena.Data() + K.Offset + K.Size;
        // The parts before and after the deleted column.
        std::memcpy(At, Seg.Data, Seg.Cut);
        std::memcpy(At + Seg.Cut, Seg.Data + Seg.Cut + Seg.CutLength, Seg.Length - Seg.Cut);
        At[Seg.Length] = '\r';
        At[Seg.Length + 1] = '\n';
        K.Size += Seg.Length + 2;
        Seg.Data = At;
        Seg.CutLength = 0;
    }
}

// Notes the key of Line and what of it is written. The domain column is not
// deleted here but left behind when the record is gathered; only the request
// rewriting edits the line in place.
void TDomainRouter::RouteRecord(TByteSpan& Line, TRoutedChunk& Chunk) const
{
    // Syslog input: the record is the message; a line that is not syslog
    // goes whole to "_unknown" (of its date, where one reads), unless only a
    // domain's records are kept.
    bool Syslog = true;
    if (FSyslog) {
        Syslog = TakeSyslogHeader(Line, Chunk);
        if (!Syslog)
            ++Chunk.NotSyslog;
        else if (Line.Empty())
            return; // a header without a message holds no record
    }
    TDomainField F;
    if (Syslog)
        F = FFilter.Layout().Locate(Line.View(), FWant);
    else if (FWant & TRecordLayout::wTime)
        F.Time = FFilter.Layout().LocateTime(Line.View());
    if (FFilterDomain && (!Syslog || !FFilter.Keeps(F)))
        return;
    ++Chunk.Found;

    if (FDated) { // else one output per domain, whatever the date
        ReadRecordDate(F.Time, Chunk.Record);
        Chunk.Date = FTemplate.DateCode(Chunk.Record);
    }
    // Read before the request rewriting moves the record's bytes.
    TStatsSample Sample;
    if (FStatistics)
        Sample = ReadSample(Line.View(), F, FStatistics->FHasBytes, Chunk.Stamps);
    bool Unknown = !F.Found;
    std::size_t Key = Unknown ? UnknownKey(Chunk) : FieldKey(Chunk, F.Field, Unknown);

    // A rewrite that would lose the record sends it, as it was read, to
    // "_unknown": with an empty request domain, or when nothing is left.
    std::size_t Cut = Line.Length; // as Delete would cut: nothing when the column lies outside
    std::size_t CutLength = 0;
    bool Lost = false;
    if (!Unknown) {
        const TPosition Len = static_cast<TPosition>(Line.Length);
        if (FFilter.RemovesDomain() && F.DeleteFrom >= 1 && F.DeleteFrom <= Len && F.DeleteCount > 0) {
            Cut = static_cast<std::size_t>(F.DeleteFrom - 1);
            CutLength = static_cast<std::size_t>(std::min(F.DeleteCount, Len - F.DeleteFrom + 1));
        }
        if (FRemoveDomainInRequest)
            Lost = !RewriteRequest(Line, Chunk, Chunk.Keys[Key], F, Cut, CutLength);
        else
            Lost = CutLength == Line.Length;
    }
    if (Lost) {
        Key = UnknownKey(Chunk);
        Cut = Line.Length;
        CutLength = 0;
    }

    if (FStatistics)
        Chunk.Counts[Key].Add(Sample);
    TChunkKey& To = Chunk.Keys[Key];
    if (To.First < 0)
        To.First = static_cast<std::int64_t>(Chunk.Segments.size());
    To.Last = Chunk.Found; // grows with each record as well
    if (FCounting)
        return;
    const std::size_t Written = Line.Length - CutLength;
    To.Size += Written + 2;
    Chunk.Segments.push_back({Line.Data, Written, Cut, CutLength, Key});
}

// The request rewriting of a record of key K, in place, after the domain
// column (Cut, CutLength) is deleted; then nothing is left to cut. False when
// the record would be lost: the key has no request domain, or nothing is
// left of the record; it is then as it was read.
bool TDomainRouter::RewriteRequest(TByteSpan& Line, TRoutedChunk& Chunk, const TChunkKey& K, TDomainField& F,
                                   std::size_t& Cut, std::size_t& CutLength) const
{
    if (K.Request.Domain.empty())
        return false;
    // Only a record no longer than what the rewrite can delete can be
    // emptied by it; such a short one is kept to be put back.
    const bool Short = Line.Length <= CutLength + RequestPrefixes + K.Request.Domain.size();
    if (Short)
        Chunk.Saved.assign(Line.Data, Line.Length);
    if (CutLength > 0) {
        std::memmove(Line.Data + Cut, Line.Data + Cut + CutLength, Line.Length - Cut - CutLength);
        Line.Length -= CutLength;
        F.ColumnDeleted();
    }
    CutLength = 0;
    const bool Removed = FFilter.Layout().HasRequestItem()
                             ? StripRequestItem(Line, F, {&K.Request, 1})
                             : StripRequest(Line, {&K.Request, 1});
    const bool Emptied = Short && Line.Empty();
    if (Emptied) {
        std::memcpy(Line.Data, Chunk.Saved.data(), Chunk.Saved.size());
        Line.Length = Chunk.Saved.size();
    }
    Cut = Line.Length;
    if (Emptied)
        return false;
    if (Removed)
        ++Chunk.Removed;
    return true;
}

namespace {

// A hash of a short text, eight bytes at a time.
std::size_t HashBytes(std::string_view Text, std::uint64_t Seed)
{
    constexpr std::uint64_t Mul = 0x9E3779B97F4A7C15ull;
    std::uint64_t H = Seed ^ Text.size();
    std::size_t I = 0;
    for (; I + 8 <= Text.size(); I += 8) {
        std::uint64_t W;
        std::memcpy(&W, Text.data() + I, 8);
        H = (H ^ W) * Mul;
        H ^= H >> 29;
    }
    std::uint64_t W = 0;
    std::memcpy(&W, Text.data() + I, Text.size() - I);
    H = (H ^ W) * Mul;
    return static_cast<std::size_t>(H ^ (H >> 32));
}

// Doubles an open-addressing table once more than one slot in Spread holds
// an entry, and puts the Count entries back; Hash(I) gives the hash of entry I.
template <typename THash>
void GrowTable(std::vector<std::int32_t>& Table, std::size_t Count, std::size_t Spread, THash Hash)
{
    if (Spread * Count <= Table.size())
        return;
    Table.assign(2 * Table.size(), -1);
    const std::size_t Mask = Table.size() - 1;
    for (std::size_t I = 0; I < Count; ++I) {
        std::size_t Slot = Hash(I) & Mask;
        while (Table[Slot] >= 0)
            Slot = (Slot + 1) & Mask;
        Table[Slot] = static_cast<std::int32_t>(I);
    }
}

__extension__ using TWideProduct = unsigned __int128;

TFieldWords WordsOf(std::string_view Field)
{
    TFieldWords W;
    if (Field.size() >= 8) {
        std::memcpy(&W.Head, Field.data(), 8);
        std::memcpy(&W.Tail, Field.data() + Field.size() - 8, 8);
    } else {
        for (std::size_t I = 0; I < Field.size(); ++I)
            W.Head |= static_cast<std::uint64_t>(static_cast<unsigned char>(Field[I])) << (8 * I);
    }
    return W;
}

// A field's length and the record's host in one word, compared at once: no
// field of a chunk is 4 GiB long.
std::uint64_t AliasShape(std::string_view Field, std::size_t Host)
{
    return Field.size() | static_cast<std::uint64_t>(Host) << 32;
}

// Whether the bytes between the first and last eight of two fields of
// Length bytes (more than 16) are the same.
bool SameMiddle(const char* A, const char* B, std::size_t Length)
{
    std::uint64_t X, Y;
    std::memcpy(&X, A + 8, 8); // most domains are at most 24 bytes long
    std::memcpy(&Y, B + 8, 8);
    if (X != Y)
        return false;
    for (std::size_t I = 16; I < Length - 8; I += 8) {
        std::memcpy(&X, A + I, 8);
        std::memcpy(&Y, B + I, 8);
        if (X != Y)
            return false;
    }
    return true;
}

} // namespace

// The chunk's key for a domain field as read and the record's date; Unknown
// tells whether the field can name no file.
std::size_t TDomainRouter::FieldKey(TRoutedChunk& Chunk, std::string_view Field, bool& Unknown) const
{
    const std::uint64_t Date = Chunk.Date;
    const TFieldWords W = WordsOf(Field);
    // Many domains share their first and last eight bytes ("www.site",
    // "mple.net"), so the eight after the first count too. One wide product
    // mixes every bit of the words into the low ones that pick the slot.
    std::uint64_t Middle = 0;
    if (Field.size() > 16)
        std::memcpy(&Middle, Field.data() + 8, 8);
    const std::uint64_t Shape = AliasShape(Field, Chunk.Host);
    const TWideProduct P = static_cast<TWideProduct>(W.Head ^ Date ^ 0x9E3779B97F4A7C15ull) *
                                (W.Tail ^ Shape ^ (Middle * 0xFF51AFD7ED558CCDull) ^ 0xC2B2AE3D27D4EB4Full);
    const std::size_t Hash = static_cast<std::size_t>(static_cast<std::uint64_t>(P) ^ static_cast<std::uint64_t>(P >> 64));
    const std::size_t Mask = Chunk.AliasTable.size() - 1;
    std::size_t At = Hash & Mask;
    for (; Chunk.AliasTable[At] >= 0; At = (At + 1) & Mask) {
        const TAlias& A = Chunk.Aliases[static_cast<std::size_t>(Chunk.AliasTable[At])];
        if (A.Head == W.Head && A.Tail == W.Tail && A.Shape == Shape && A.Date == Date &&
            (Field.size() <= 16 || SameMiddle(Chunk.FieldText.data() + A.Offset, Field.data(), Field.size()))) {
            Unknown = A.Unknown;
            return A.Key;
        }
    }
    return NewField(Chunk, Field, Unknown, W, Hash, At);
}

// FieldKey for a field not yet seen with this date: its key, found or made
// through the lower-cased domain, and its alias in slot At.
std::size_t TDomainRouter::NewField(TRoutedChunk& Chunk, std::string_view Field, bool& Unknown, const TFieldWords& W,
                                    std::size_t Hash, std::size_t At) const
{
    const std::uint64_t Date = Chunk.Date;
    std::string& Domain = Chunk.Text;
    Unknown = !LowerSafeNamePart(Field, Domain);
    if (!Unknown && FMixDomains && Domain.starts_with("www.")) {
        Domain.erase(0, 4); // both forms share one output
        Unknown = !IsSafeNamePart(Domain);
    }
    const std::size_t Key = Unknown ? UnknownKey(Chunk) : ChunkKey(Chunk, Domain.size());
    if (Field.size() > MaxAliasLength)
        return Key; // no name part is this long: not worth keeping
    Chunk.AliasTable[At] = static_cast<std::int32_t>(Chunk.Aliases.size());
    Chunk.Aliases.push_back(
        {W.Head, W.Tail, AliasShape(Field, Chunk.Host), Date, Chunk.FieldText.size(), Key, Hash, Unknown});
    Chunk.FieldText.append(Field);
    // Every record looks here: a sparse table mostly finds its alias in the
    // first slot.
    GrowTable(Chunk.AliasTable, Chunk.Aliases.size(), 4, [&Chunk](std::size_t I) { return Chunk.Aliases[I].Hash; });
    return Key;
}

// Narrows Line to the message behind its syslog header and notes its host
// when the template names servers; false when Line is no syslog line (its
// server is then "_unknown").
[[gnu::always_inline]] inline bool TDomainRouter::TakeSyslogHeader(TByteSpan& Line, TRoutedChunk& Chunk) const
{
    TSyslogHeader Header;
    const bool Syslog = ReadSyslogHeader(Line.View(), Header);
    if (Syslog) {
        Line.Data += Header.MessageStart;
        Line.Length -= Header.MessageStart;
    }
    if (FTemplate.UsesServer())
        Chunk.Host = HostKey(Chunk, Syslog ? Header.Host : std::string_view(), Line.Data + Line.Length);
    return Syslog;
}

// The chunk's entry for a host as read, made when new: most records repeat
// one of a few hosts. An empty host names no server. The line goes on to
// LineEnd behind the host.
std::size_t TDomainRouter::HostKey(TRoutedChunk& Chunk, std::string_view Host, const char* LineEnd) const
{
    // As the domain fields: a host of up to 16 bytes is its two words; a
    // short one is read with what follows it in the line, and cut. No host
    // lies nowhere in the line.
    TFieldWords W;
    if (!Host.empty() && Host.size() < 8 && LineEnd - Host.data() >= 8) {
        std::memcpy(&W.Head, Host.data(), 8);
        W.Head &= (std::uint64_t{1} << (8 * Host.size())) - 1;
    } else {
        W = WordsOf(Host);
    }
    const TWideProduct P =
        static_cast<TWideProduct>(W.Head ^ 0x9E3779B97F4A7C15ull) * (W.Tail ^ Host.size() ^ 0xC2B2AE3D27D4EB4Full);
    const std::size_t Hash = static_cast<std::size_t>(static_cast<std::uint64_t>(P) ^ static_cast<std::uint64_t>(P >> 64));
    const std::size_t Mask = Chunk.HostTable.size() - 1;
    std::size_t At = Hash & Mask;
    for (; Chunk.HostTable[At] >= 0; At = (At + 1) & Mask) {
        const THostAlias& A = Chunk.Hosts[static_cast<std::size_t>(Chunk.HostTable[At])];
        if (A.Head == W.Head && A.Tail == W.Tail && A.Length == Host.size() &&
            (Host.size() <= 16 || std::memcmp(Chunk.HostText.data() + A.Offset, Host.data(), Host.size()) == 0))
            return static_cast<std::size_t>(Chunk.HostTable[At]);
    }
    const std::size_t Index = Chunk.HostCount++;
    if (Index == Chunk.Hosts.size())
        Chunk.Hosts.emplace_back();
    THostAlias& A = Chunk.Hosts[Index];
    A.Head = W.Head;
    A.Tail = W.Tail;
    A.Offset = Chunk.HostText.size();
    A.Length = Host.size();
    A.Hash = Hash;
    if (!LowerSafeNamePart(Host, A.Server))
        A.Server.assign(UnknownDomain);
    Chunk.HostText.append(Host);
    Chunk.HostTable[At] = static_cast<std::int32_t>(Index);
    GrowTable(Chunk.HostTable, Chunk.HostCount, 2, [&Chunk](std::size_t I) { return Chunk.Hosts[I].Hash; });
    return Index;
}

// The chunk's key for "_unknown" and the record's date.
std::size_t TDomainRouter::UnknownKey(TRoutedChunk& Chunk) const
{
    Chunk.Text.assign(UnknownDomain);
    return ChunkKey(Chunk, UnknownDomain.size());
}

// The chunk's key for the domain in Chunk.Text (DomainLength bytes) and the
// record's date, added when new. The key text holds only the date fields
// the template uses (its date code): records that go to one output share
// one key.
std::size_t TDomainRouter::ChunkKey(TRoutedChunk& Chunk, std::size_t DomainLength) const
{
    std::string& Text = Chunk.Text;
    const TRecordKey& R = Chunk.Record;
    const bool Server = FSyslog && FTemplate.UsesServer();
    Text += '/';
    if (Server) // names hold no "/": the key text stays unambiguous
        Text.append(Chunk.Hosts[Chunk.Host].Server).append(1, '/');
    if (Chunk.Date != 0)
        Text.append(reinterpret_cast<const char*>(&Chunk.Date), sizeof Chunk.Date);
    const std::size_t Hash = HashBytes(Text, 0);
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
    if (Server)
        K.Key.Server = Chunk.Hosts[Chunk.Host].Server;
    K.Key.DateKnown = R.DateKnown;
    std::memcpy(K.Key.Year, R.Year, sizeof R.Year);
    std::memcpy(K.Key.Month, R.Month, sizeof R.Month);
    std::memcpy(K.Key.Day, R.Day, sizeof R.Day);
    K.First = -1;
    K.Last = -1;
    K.Size = 0;
    if (FStatistics) {
        if (Index == Chunk.Counts.size())
            Chunk.Counts.emplace_back();
        Chunk.Counts[Index] = {};
    }
    if (FRemoveDomainInRequest) {
        // The request domain as a one-domain run would normalise it.
        const std::string_view Domain(K.Key.Domain);
        K.Request.Domain.assign(Domain.starts_with("www.") ? Domain.substr(4) : Domain);
        K.Request.Pattern = TWildcardPattern(K.Request.Domain);
    }
    Chunk.Table[At] = static_cast<std::int32_t>(Index);
    GrowTable(Chunk.Table, Chunk.KeyCount, 2, [&Chunk](std::size_t I) { return Chunk.Keys[I].Hash; });
    return Index;
}

// The output for a key, made when it is first needed, and its row of the
// statistics. A key the domain limit turns away goes to "_unknown" and is
// not remembered.
TDomainRouter::TRoute TDomainRouter::RouteFor(TOutputSet* Outputs, const TRecordKey& Key, const std::string& Text)
{
    const auto Found = FRouteByKey.find(Text);
    if (Found != FRouteByKey.end())
        return Found->second;
    TRecordKey Bounded = Key;
    const bool Admitted = FLimit.Admit(Bounded);
    TRoute Route;
    if (Outputs) {
        const std::string Name = FTemplate.Expand(Bounded);
        Route.Output = Outputs->Get(Name);
        if (FLinks)
            FLinks->AddOutput(Route.Output, Name, Bounded);
    }
    if (FStatistics)
        Route.Row = FStatistics->Row(Bounded.Domain);
    if (Admitted)
        FRouteByKey.emplace(Text, Route);
    return Route;
}

std::size_t TDomainRouter::CountKey(const TDomainField& F, TRoutedChunk& Chunk) const
{
    bool Unknown = !F.Found;
    return Unknown ? UnknownKey(Chunk) : FieldKey(Chunk, F.Field, Unknown);
}

void TDomainRouter::CountRouted(TRoutedChunk& Chunk)
{
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I) {
        const TChunkKey& K = Chunk.Keys[I];
        if (Chunk.Counts[I].Records > 0)
            FStatistics->Add(RouteFor(nullptr, K.Key, K.Text).Row, Chunk.Counts[I]);
    }
}

void TDomainRouter::FollowLinks(const TRoutedChunk& Chunk)
{
    FLinkOrder.clear();
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I)
        if (Chunk.Keys[I].Last >= 0)
            FLinkOrder.push_back(I);
    std::sort(FLinkOrder.begin(), FLinkOrder.end(),
              [&Chunk](std::size_t A, std::size_t B) { return Chunk.Keys[A].Last < Chunk.Keys[B].Last; });
    for (const std::size_t I : FLinkOrder)
        FLinks->Follow(Chunk.Keys[I].Route, Chunk.Keys[I].Key);
}

void TDomainRouter::WriteRouted(TRoutedChunk& Chunk, TOutputSet& Outputs)
{
    WriteKeys(Chunk, Outputs, nullptr);
}

void TDomainRouter::WriteRouted(TRoutedChunk& Chunk, TOutputSet& Outputs, std::uint64_t Generation)
{
    WriteKeys(Chunk, Outputs, &Generation);
}

// On the job's thread, in the order of the input. The outputs are asked for
// in the order the records first need them, so the same output is made or
// refused first however the chunks were split; nothing of the chunk is
// written before all its outputs stand. Then each output gets its records,
// in their order, the outputs in the order of their first record.
void TDomainRouter::WriteKeys(TRoutedChunk& Chunk, TOutputSet& Outputs, const std::uint64_t* Generation)
{
    // A key whose records all went to "_unknown" (their rewriting failed)
    // asks for no output.
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I) {
        TChunkKey& K = Chunk.Keys[I];
        if (K.First < 0)
            continue;
        const TRoute Route = RouteFor(&Outputs, K.Key, K.Text);
        K.Route = Route.Output;
        if (FStatistics)
            FStatistics->Add(Route.Row, Chunk.Counts[I]);
    }
    if (FLinks)
        FollowLinks(Chunk);

    bool Shared = false;
    GroupByRoute(Chunk, Outputs.Count(), Shared);
    std::sort(FRouteOrder.begin(), FRouteOrder.end(),
              [&Chunk](std::size_t A, std::size_t B) { return Chunk.Keys[A].First < Chunk.Keys[B].First; });
    for (const std::size_t I : FRouteOrder) {
        const TChunkKey& K = Chunk.Keys[I];
        if (Shared && K.NextOfRoute >= 0)
            WriteMerged(Chunk, Outputs, K.Route);
        else if (Generation)
            Outputs.WriteHeld(K.Route, Chunk.Arena.Data() + K.Offset, K.Size, *Generation);
        else
            Outputs.Write(K.Route, Chunk.Arena.Data() + K.Offset, K.Size);
    }
}

const std::vector<std::size_t>& TDomainRouter::GroupByRoute(TRoutedChunk& Chunk, std::size_t OutputCount,
                                                            bool& Shared)
{
    if (FRouteKey.size() < OutputCount)
        FRouteKey.resize(OutputCount, -1);
    FRouteOrder.clear();
    Shared = false;
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I) {
        TChunkKey& K = Chunk.Keys[I];
        K.NextOfRoute = -1;
        if (K.First < 0)
            continue;
        std::int64_t& First = FRouteKey[K.Route];
        if (First < 0) {
            First = static_cast<std::int64_t>(I);
            FRouteOrder.push_back(I);
            continue;
        }
        // Another key of the same output: chained behind the first, which
        // then stands for the output's first record.
        TChunkKey& Head = Chunk.Keys[static_cast<std::size_t>(First)];
        K.NextOfRoute = Head.NextOfRoute;
        Head.NextOfRoute = static_cast<std::int64_t>(I);
        Head.First = std::min(Head.First, K.First);
        Shared = true;
    }
    for (const std::size_t I : FRouteOrder)
        FRouteKey[Chunk.Keys[I].Route] = -1;
    return FRouteOrder;
}

// Only a template whose fields can run together gives two keys one name:
// that output's records go one by one, in the order of the input.
void TDomainRouter::WriteMerged(TRoutedChunk& Chunk, TOutputSet& Outputs, std::size_t Route)
{
    for (const TSegment& Seg : Chunk.Segments)
        if (Chunk.Keys[Seg.Key].Route == Route)
            Outputs.Write(Route, Seg.Data, Seg.Length + 2);
}
