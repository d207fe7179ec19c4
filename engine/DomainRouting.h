// The every-domain routing: each record goes to the output that its domain
// and date (and with syslog input its server) name, rewritten as a
// one-domain run for that domain would rewrite it. Records whose domain
// cannot name a file go, unchanged, to the output of the domain "_unknown";
// so do syslog input's lines that are not syslog, whole.
#pragma once

#include "ByteBuffer.h"
#include "DomainLimit.h"
#include "DomainStats.h"
#include "OutputLinks.h"
#include "OutputSet.h"
#include "OutputTemplate.h"
#include "RecordFilters.h"
#include "StringList.h"
#include "WildMatch.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One record of a routed chunk. Until it is gathered it is the record as
// read, without the CutLength bytes from Cut on (the domain column); once
// gathered it lies in the arena as written.
struct TSegment {
    char* Data;
    std::size_t Length;        // without the CR LF
    std::size_t Cut;
    std::size_t CutLength;     // 0 once gathered, or when nothing is cut
    std::size_t Key;
};

// One key (domain and date) of a routed chunk and where its records lie.
struct TChunkKey {
    TRecordKey Key;
    std::string Text;          // domain, "/", the date fields the template uses
    std::size_t Hash = 0;
    TRequestDomain Request;    // -r: the domain a one-domain run would strip
    std::int64_t First = -1;   // its first record in the chunk, or -1
    std::int64_t Last = -1;    // the order of its last record (TRoutedChunk::Found then), or -1
    std::size_t Offset = 0;    // its records in the arena
    std::size_t Size = 0;
    std::size_t Route = 0;     // its output, set by the job's thread
    std::int64_t NextOfRoute = -1; // the next key with the same output
};

// A domain field as read (with the date) that has been seen in the chunk,
// and its key: most records repeat a field, and then skip the lower-casing
// and the checks. Its first and last eight bytes are kept beside it, so
// that a field of up to 16 bytes is compared without a look at the text.
struct TAlias {
    std::uint64_t Head;
    std::uint64_t Tail;
    std::uint64_t Shape;         // the length, and above its 32 bits the record's host (TRoutedChunk::Hosts)
    std::uint64_t Date;
    std::size_t Offset;          // in TRoutedChunk::FieldText
    std::size_t Key;
    std::size_t Hash;
    bool Unknown;
};

// The host of a syslog header as read in a chunk, and the server it names
// in the template: the host as a safe name, or "_unknown".
struct THostAlias {
    std::uint64_t Head = 0;      // its first and last eight bytes (TFieldWords)
    std::uint64_t Tail = 0;
    std::size_t Offset = 0;      // in TRoutedChunk::HostText
    std::size_t Length = 0;
    std::size_t Hash = 0;
    std::string Server;
};

// The first and last eight bytes of a domain field (a shorter one: its bytes
// and zeros), which stand for it in the table of aliases.
struct TFieldWords {
    std::uint64_t Head = 0;
    std::uint64_t Tail = 0;
};

// The records of one chunk, copied with their CR LF into the chunk's arena,
// each key's records side by side; the domain column is left behind on the
// way. Filled on either thread from the chunk alone.
struct TRoutedChunk {
    TByteBuffer Arena;
    std::vector<TSegment> Segments;  // in the order of the records
    // Keys in the order their records first ask for them: a record whose
    // rewrite fails asks for its own key, then for "_unknown".
    // Entries past KeyCount keep their capacity for the next chunk.
    std::vector<TChunkKey> Keys;
    std::size_t KeyCount = 0;
    std::vector<TDomainCounts> Counts; // statistics: what each key's records add
    std::vector<std::int32_t> Table; // open addressing over Keys; -1 free
    std::vector<TAlias> Aliases;
    std::vector<std::int32_t> AliasTable; // open addressing over Aliases; -1 free
    std::string FieldText;
    TRecordKey Record;               // the date of the record being routed
    std::uint64_t Date = 0;          // its date code (TOutputTemplate::DateCode)
    TStampCache Stamps;              // statistics: the day and zone of the last stamp read
    std::string Text;                // and its key text
    std::string Saved;               // a short record while it is rewritten
    // Syslog input whose template names the server: the hosts of the
    // chunk, and the record's. Entries past HostCount keep their capacity.
    std::vector<THostAlias> Hosts;
    std::size_t HostCount = 0;
    std::vector<std::int32_t> HostTable; // open addressing over Hosts; -1 free
    std::string HostText;
    std::size_t Host = 0;
    std::int64_t Found = 0;
    std::int64_t Removed = 0;
    std::int64_t NotSyslog = 0;      // syslog input: lines that are not syslog
    bool NamedDomain = false;        // a record's domain field could name a file
};

// What a chunk is routed by, and the outputs its keys map to.
//
// A chunk is routed in two steps. RouteRecords needs nothing but the chunk,
// so any thread may run it: it finds the records' keys (domain and date) in
// a table of the chunk's own, and copies each key's records, with their
// CR LF and without the domain column, side by side into the chunk's arena.
// Only the request rewriting edits records in place before.
// WriteRouted runs on one thread in the order of the input: it maps the
// chunk's few keys to outputs, making an output when it is first needed,
// and hands each output its records in one piece; the outputs gather the
// pieces into large writes.
//
// With statistics each key also counts its records (TDomainCounts), and
// the job's thread adds those counts to the row of the key's domain, bound
// by the domain limit as the outputs are. A router that only counts
// (Counting) copies no record and has no outputs; it also finds the
// domains of the records a one-domain run keeps (CountKey).
class TDomainRouter {
public:
    // Filter gives the layout, and with FilterDomain the domain filter and
    // whether kept records lose the domain column. Template names the
    // outputs; it fails with Exception when it holds no "{domain}".
    TDomainRouter(const TRecordFilter& Filter, bool FilterDomain, bool MixDomains, bool RemoveDomainInRequest,
                  const std::string& Template);

    const TOutputTemplate& Template() const { return FTemplate; }
    // At most Limit's bound of domains get outputs (and rows) of their own.
    void SetDomainLimit(TDomainLimit Limit) { FLimit = std::move(Limit); }
    // Counts the records of each domain into Statistics, which must outlive
    // the router; with Counting, records are only counted, not gathered
    // for outputs.
    void SetStatistics(TDomainStatistics* Statistics, bool Counting);
    // What Locate finds for the statistics: the size and the time stamp,
    // where the layout has them.
    unsigned CountWant() const { return FCountWant; }
    // Each line is a syslog line whose message is the record
    // (SyslogHeader.h); the template may name its host ({server}).
    void SetSyslog(bool Syslog) { FSyslog = Syslog; }
    // Links follow the outputs (optional; not owned).
    void SetLinks(TOutputLinks* Links) { FLinks = Links; }
    TOutputLinks* Links() const { return FLinks; }

    void RouteRecords(TStringList& Lines, std::size_t Count, TRoutedChunk& Chunk) const;
    void WriteRouted(TRoutedChunk& Chunk, TOutputSet& Outputs);
    // The same, written from the chunk's arena without a copy: the arena
    // must stay as it is until the outputs release Generation.
    void WriteRouted(TRoutedChunk& Chunk, TOutputSet& Outputs, std::uint64_t Generation);

    // The statistics of a one-domain run, whose records are kept by the
    // job's filter: BeginChunk empties Chunk, CountKey gives the key of a
    // kept record whose domain field is F (before the column is removed),
    // to whose Counts the caller adds its sample.
    void BeginChunk(TRoutedChunk& Chunk) const;
    std::size_t CountKey(const TDomainField& F, TRoutedChunk& Chunk) const;
    // On the job's thread, in the order of the input: the counts of a chunk
    // that was counted (a router that is Counting, or CountKey) added to
    // the rows.
    void CountRouted(TRoutedChunk& Chunk);
    // Groups the chunk's keys by output, once each key's Route (below
    // OutputCount) is set: returns the first key of each output, in the
    // order of the keys. Any further key of an output is chained behind that
    // first one (NextOfRoute), whose First becomes the output's first
    // record; Shared tells whether there was any.
    const std::vector<std::size_t>& GroupByRoute(TRoutedChunk& Chunk, std::size_t OutputCount, bool& Shared);
    // Tells the links where the chunk's records went, once each key's
    // Route is set: key by key in the order of their last records.
    void FollowLinks(const TRoutedChunk& Chunk);

private:
    void RouteRecord(TByteSpan& Line, TRoutedChunk& Chunk) const;
    bool RewriteRequest(TByteSpan& Line, TRoutedChunk& Chunk, const TChunkKey& K, TDomainField& F, std::size_t& Cut,
                        std::size_t& CutLength) const;
    std::size_t ChunkKey(TRoutedChunk& Chunk, std::size_t DomainLength) const;
    std::size_t UnknownKey(TRoutedChunk& Chunk) const;
    std::size_t FieldKey(TRoutedChunk& Chunk, std::string_view Field, bool& Unknown) const;
    bool TakeSyslogHeader(TByteSpan& Line, TRoutedChunk& Chunk) const;
    std::size_t HostKey(TRoutedChunk& Chunk, std::string_view Host, const char* LineEnd) const;
    [[gnu::noinline]] std::size_t NewField(TRoutedChunk& Chunk, std::string_view Field, bool& Unknown,
                                           const TFieldWords& W, std::size_t Hash, std::size_t At) const;
    // Where a key's records go: an output, and a row of the statistics.
    struct TRoute {
        std::size_t Output = 0;
        std::size_t Row = 0;
    };
    TRoute RouteFor(TOutputSet* Outputs, const TRecordKey& Key, const std::string& Text);
    void WriteMerged(TRoutedChunk& Chunk, TOutputSet& Outputs, std::size_t Route);
    void WriteKeys(TRoutedChunk& Chunk, TOutputSet& Outputs, const std::uint64_t* Generation);

    TRecordFilter FFilter;
    bool FFilterDomain;
    bool FMixDomains;
    bool FRemoveDomainInRequest;
    bool FSyslog = false;
    TOutputTemplate FTemplate;
    unsigned FWant; // what the layout finds besides the domain (TRecordLayout::Locate)
    bool FDated;    // the template names dates
    TDomainStatistics* FStatistics = nullptr;
    bool FCounting = false;
    unsigned FCountWant = 0;
    std::unordered_map<std::string, TRoute> FRouteByKey;
    std::vector<std::int64_t> FRouteKey; // per output: its first key in the chunk, or -1
    std::vector<std::size_t> FRouteOrder;
    TDomainLimit FLimit;
    TOutputLinks* FLinks = nullptr;
    std::vector<std::size_t> FLinkOrder;
};
