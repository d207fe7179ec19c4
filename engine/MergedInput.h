// Several logs read at once as one log whose records are interleaved by
// their time stamps: a stable merge. The record whose stamp is earliest
// among the inputs' next records comes first; on equal times the input named
// first; within one input the order is kept, so inputs that are out of order
// themselves are not sorted.
//
// It is a read-only stream of whole records, each ended by LF: a line ends
// at LF, CR or CR LF, as the split cuts lines, and the last line of an
// input ends with it. Each input keeps one buffered chunk; a record is
// copied once, from the chunk it was read into to the reader's buffer.
#pragma once

#include "ByteBuffer.h"
#include "InputCutShort.h"
#include "RecordLayout.h"
#include "Stream.h"
#include "StringList.h"
#include "TimeStamp.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The instant of a record's time stamp by the providers' rule, in seconds
// since 1970 UTC: the first "[" of Line followed by "DD/Mon/YYYY:HH:MM:SS
// +HHMM]" with every field in range (ReadStampTime). False when the record
// has no "[" or its stamp does not read so.
bool ReadRecordTime(std::string_view Line, std::int64_t& Seconds);
// The same, with the day and zone taken from Cache when they match it; a
// stamp read in full updates it.
bool ReadRecordTime(std::string_view Line, std::int64_t& Seconds, TStampCache& Cache);

class TMergedInput : public TStream {
public:
    // Opens every input (reading begins with the first Read or
    // ReadRecords): a name, or "-" for standard input when
    // StandardStreams is set. An input is read as gzip, zstd, xz or bzip2
    // (every member) when its first bytes say so, and must be when its name
    // ends in ".gz", ".zst", ".xz" or ".bz2"; pipes and FIFOs are read to
    // their end. With more than one input, or with NameAlways, a failure
    // names the input. ChunkSize, when not 0, sets how much is read of each
    // input at a time. Records are ordered by the time stamp Layout finds in
    // them (LocateTime); with SyslogHeaders the records are syslog lines,
    // and the stamp is looked for in the message behind the header
    // (SyslogHeader.h).
    TMergedInput(const std::vector<std::string>& Names, bool StandardStreams, std::size_t ChunkSize = 0,
                 bool NameAlways = false, TRecordLayout Layout = TRecordLayout(), bool SyslogHeaders = false);
    ~TMergedInput() override;

    // Fills Buffer completely unless the merged log ends first.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    // Whole records for a chunk of their own, each ended by LF, put into
    // Out from its start: as many as fit into Want bytes, a record longer
    // than that alone (Out grows for it). Lines gets them as cut lines, as
    // SetText would cut them. Returns the bytes put in, 0 once the merge
    // has ended. The records are those Read hands out, and its text without
    // the break it may add at the end; the two do not mix.
    std::size_t ReadRecords(TByteBuffer& Out, std::size_t Want, TStringList& Lines);
    // Takes nothing: the stream is read-only.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Only the position can be asked for: the sum of the inputs' positions,
    // in bytes as stored (compressed for compressed input).
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // The sum of the inputs' sizes as stored, -1 when one cannot tell.
    std::int64_t Size() override;

    // The inputs whose compressed data stopped early (inside a member), in
    // the order given, with the records read from each and the reason;
    // known once the stream has ended.
    std::vector<TCutShortInput> CutShort() const;

    // The limit on open files of the process.
    static std::size_t OpenFileLimit();

private:
    struct TSource;
    // The per-record steps come in both scan widths (ByteScan.h); the plain
    // names pick the width.
    template <typename TScan>
    bool NextRecordWith(TSource& Source);
    std::size_t ReadRecordsNarrow(TByteBuffer& Out, std::size_t Want, TStringList& Lines);
    std::size_t ReadRecordsWide(TByteBuffer& Out, std::size_t Want, TStringList& Lines);
    template <typename TScan>
    std::size_t ReadRecordsWith(TByteBuffer& Out, std::size_t Want, TStringList& Lines);
    bool Fill(TSource& Source);
    void ReadHeads();
    std::int32_t ReadRaw(TSource& Source, char* Buffer, std::int32_t Count);
    // An input that has a record, with that record's time.
    struct THead {
        std::int64_t Time;
        std::size_t Index;
    };
    static bool Before(const THead& A, const THead& B)
    {
        return A.Time < B.Time || (A.Time == B.Time && A.Index < B.Index);
    }
    void SiftDown(std::size_t Slot);
    void Advance();
    void AdvanceNarrow();
    void AdvanceWide();
    template <typename TScan>
    void AdvanceWith();

    TRecordLayout FLayout;
    std::vector<std::unique_ptr<TSource>> FSources;
    std::vector<THead> FHeap;        // the inputs that have a record: a heap by time and order
    std::size_t FEmitted = 0;        // bytes of the top input's record already handed out
    bool FClosingBreak = false;      // one more LF to hand out at the end
    bool FNameInputs = false;        // failures name the input
    bool FWideScans = false;         // records are cut with AVX-512
    bool FSyslogHeaders = false;
    bool FHeadsRead = false;         // each input's first record has been read
};
