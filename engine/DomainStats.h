// What a log holds, domain by domain: how many records each domain has, the
// bytes of their responses, and the span of their time stamps.
//
// Counting takes two steps, as routing does. Whichever thread routes a
// chunk reads each record's sample (ReadSample) and adds it to the counts
// of the chunk's key the record goes to; the job's thread then adds each
// key's counts to its domain's row of the run (TDomainStatistics::Add), in
// the order of the input. Nothing is allocated per record.
#pragma once

#include "RecordLayout.h"
#include "TimeStamp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Sums of response sizes: a size may be as large as 64 bits hold, and a log
// may hold any number of them, so no sum can wrap.
__extension__ using TByteSum = unsigned __int128;

// The value of a response-size field: decimal digits that fit into 64
// bits, or "-" for no body (0). False for anything else: an empty field, a
// sign, a number too large.
inline bool ReadResponseSize(std::string_view Field, std::uint64_t& Value)
{
    if (Field == "-") {
        Value = 0;
        return true;
    }
    if (Field.empty())
        return false;
    std::uint64_t V = 0;
    for (const char C : Field) {
        const unsigned Digit = static_cast<unsigned char>(C) - unsigned{'0'};
        if (Digit > 9 || __builtin_mul_overflow(V, std::uint64_t{10}, &V) || __builtin_add_overflow(V, Digit, &V))
            return false;
    }
    Value = V;
    return true;
}

// What one record adds to its domain's counts.
struct TStatsSample {
    std::uint64_t Bytes = 0;
    bool Unreadable = false; // a size field that is missing or no number
    bool Timed = false;      // the time stamp read as an instant
    std::int64_t Time = 0;   // that instant, seconds since 1970 UTC
    std::int32_t Offset = 0; // and the offset of its zone
};

// The sample of a record whose places F holds (wSize and wTime located);
// SizeField tells whether the layout has a size field at all.
inline TStatsSample ReadSample(const TDomainField& F, bool SizeField, TStampCache& Cache)
{
    TStatsSample S;
    if (SizeField)
        S.Unreadable = F.Size.data() == nullptr || !ReadResponseSize(F.Size, S.Bytes);
    if (F.Time.Kind != TStampKind::None)
        S.Timed = ReadStampTime(F.Time, S.Time, S.Offset, Cache);
    return S;
}

// The counts of one domain, in a chunk or in the whole run.
struct TDomainCounts {
    std::int64_t Records = 0;
    TByteSum Bytes = 0;
    std::int64_t Unreadable = 0;
    // The earliest and the latest stamp, each with its record's own offset;
    // of stamps at the same instant, the one counted first.
    bool Timed = false;
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int32_t FirstOffset = 0;
    std::int32_t LastOffset = 0;

    void Add(const TStatsSample& S)
    {
        ++Records;
        Bytes += S.Bytes;
        Unreadable += S.Unreadable ? 1 : 0;
        if (S.Timed)
            AddSpan(S.Time, S.Offset, S.Time, S.Offset);
    }
    // Counts of records that come after these.
    void Add(const TDomainCounts& Later)
    {
        Records += Later.Records;
        Bytes += Later.Bytes;
        Unreadable += Later.Unreadable;
        if (Later.Timed)
            AddSpan(Later.First, Later.FirstOffset, Later.Last, Later.LastOffset);
    }

private:
    void AddSpan(std::int64_t From, std::int32_t FromOffset, std::int64_t To, std::int32_t ToOffset)
    {
        if (!Timed || From < First) {
            First = From;
            FirstOffset = FromOffset;
        }
        if (!Timed || To > Last) {
            Last = To;
            LastOffset = ToOffset;
        }
        Timed = true;
    }
};

// The rows of a run: one per domain, as the every-domain mode names it
// ("_unknown" for records without a usable domain).
class TDomainStatistics {
public:
    struct TRow {
        std::string Domain;
        TDomainCounts Counts;
    };

    // Whether the layout gives the response sizes; without them the byte
    // counts are not known, and tables leave them empty.
    bool FHasBytes = false;

    // The row of Domain, made when new.
    std::size_t Row(const std::string& Domain);
    void Add(std::size_t Row, const TDomainCounts& Counts)
    {
        FRows[Row].Counts.Add(Counts);
        FTotal.Add(Counts);
    }

    const std::vector<TRow>& Rows() const { return FRows; }
    // The rows by records, most first, then by name.
    std::vector<const TRow*> Sorted() const;
    // The counts of all rows together.
    const TDomainCounts& Total() const { return FTotal; }
    void Clear();

private:
    std::vector<TRow> FRows;
    TDomainCounts FTotal;
    std::unordered_map<std::string, std::size_t> FByDomain;
};
