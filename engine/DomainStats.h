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
#include <cstring>
#include <deque>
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
    const std::size_t N = Field.size();
    if (N == 1 && Field[0] == '-') {
        Value = 0;
        return true;
    }
    if (N == 0)
        return false;
    std::uint64_t V = 0;
    for (const char C : Field) {
        const unsigned Digit = static_cast<unsigned char>(C) - unsigned{'0'};
        if (Digit > 9)
            return false;
        if (N <= 19) // no overflow possible
            V = V * 10 + Digit;
        else if (__builtin_mul_overflow(V, std::uint64_t{10}, &V) || __builtin_add_overflow(V, Digit, &V))
            return false;
    }
    Value = V;
    return true;
}

// The same for a field of 1 to 8 bytes with at least 8 bytes of its record
// ending where it ends, read with one load of those 8 bytes: the bytes
// before the field become leading zeros; each digit XOR '0' must leave at
// most 9, which adding 0x76 shows in the byte's top bit; then three
// multiplications join the digits in pairs, fours and eights.
inline bool ReadShortResponseSize(const char* End, std::size_t N, std::uint64_t& Value)
{
    std::uint64_t W;
    std::memcpy(&W, End - 8, 8);
    const std::uint64_t Kept = ~std::uint64_t{0} << (8 * (8 - N));
    W = (W ^ 0x3030303030303030ull) & Kept;
    if (((W | (W + 0x7676767676767676ull)) & 0x8080808080808080ull) != 0)
        return false;
    W = (W * (10 * 256 + 1)) >> 8;                                            // pairs
    W = ((W & 0x00FF00FF00FF00FFull) * (100 * 65536 + 1)) >> 16;              // fours
    Value = ((W & 0x0000FFFF0000FFFFull) * (10000 * (std::uint64_t{1} << 32) + 1)) >> 32; // eight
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

// The sample of Record, whose places F holds (wSize and wTime located);
// SizeField tells whether the layout has a size field at all.
[[gnu::always_inline]] inline TStatsSample ReadSample(std::string_view Record, const TDomainField& F, bool SizeField,
                                                     TStampCache& Cache)
{
    TStatsSample S;
    const std::string_view Size = F.Size;
    if (SizeField && Size.data() == nullptr) {
        S.Unreadable = true;
    } else if (SizeField) {
        const char* const End = Size.data() + Size.size();
        const bool Short = Size.size() - 1 < 8 && End - Record.data() >= 8 && Size[0] != '-';
        S.Unreadable = !(Short ? ReadShortResponseSize(End, Size.size(), S.Bytes) : ReadResponseSize(Size, S.Bytes));
    }
    if (F.Time.Kind != TStampKind::None)
        S.Timed = ReadStampTime(F.Time, S.Time, S.Offset, Cache);
    return S;
}

// The counts of one domain, in a chunk or in the whole run. Every key of
// every chunk in flight has one, and every row: the members are ordered so
// that they fill 64 bytes.
struct TDomainCounts {
    TByteSum Bytes = 0;
    std::int64_t Records = 0;
    std::int64_t Unreadable = 0;
    // The earliest and the latest stamp, each with its record's own offset;
    // of stamps at the same instant, the one counted first.
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::int32_t FirstOffset = 0;
    std::int32_t LastOffset = 0;
    bool Timed = false;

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

static_assert(sizeof(TDomainCounts) == 64);

// The rows of a run: one per domain, as the every-domain mode names it
// ("_unknown" for records without a usable domain). Rows stay where they
// are made, so that the index by name can look at their names.
class TDomainStatistics {
public:
    struct TRow {
        std::string Domain;
        TDomainCounts Counts;
    };
    TDomainStatistics() = default;
    // Copies would index the names of the original.
    TDomainStatistics(const TDomainStatistics&) = delete;
    TDomainStatistics& operator=(const TDomainStatistics&) = delete;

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

    const std::deque<TRow>& Rows() const { return FRows; }
    // The rows by records, most first, then by name.
    std::vector<const TRow*> Sorted() const;
    // The counts of all rows together.
    const TDomainCounts& Total() const { return FTotal; }
    void Clear();

private:
    std::deque<TRow> FRows;
    TDomainCounts FTotal;
    std::unordered_map<std::string_view, std::size_t> FByDomain; // names in FRows
};
