#include "MergedInput.h"

#include "ByteScan.h"
#include "CompressedInput.h"
#include "Exceptions.h"
#include "FileStream.h"
#include "ReadAheadStream.h"
#include "SyslogHeader.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// All inputs' chunks together stay near this; each has at least MinChunk
// and at most MaxChunk, a small plain file room for what it holds.
constexpr std::size_t ChunkBudget = 16 * 1024 * 1024;
constexpr std::size_t MinChunk = 64 * 1024;
constexpr std::size_t MaxChunk = 256 * 1024;
constexpr std::size_t SmallChunk = 4096; // the grain of a small file's single read
const std::string StandardStreamName = "-";
// The time of the records of an input before its first stamp: earlier than
// any stamp.
constexpr std::int64_t BeforeAnyTime = INT64_MIN;

} // namespace

bool ReadRecordTime(std::string_view Line, std::int64_t& Seconds)
{
    TStampCache Cache;
    return ReadRecordTime(Line, Seconds, Cache);
}

bool ReadRecordTime(std::string_view Line, std::int64_t& Seconds, TStampCache& Cache)
{
    return ReadStampTime(FirstBracketStamp(Line), Seconds, Cache);
}

// One input: its streams, one buffered chunk, and its next record (the head).
struct TMergedInput::TSource {
    std::string Name;
    std::unique_ptr<THandleStream> File;
    std::unique_ptr<TReadAheadStream> Pipe;  // input that cannot seek
    std::unique_ptr<TCompressedInput> Packed; // the text of compressed input
    TStream* Raw = nullptr;                  // the bytes as stored
    std::int64_t Size = -1;
    bool Ended = false;                      // the buffer holds the rest of the input
    std::int64_t Records = 0;                // records read from it
    TByteBuffer Buffer;
    std::size_t ChunkSize = MaxChunk;
    std::size_t Start = 0;                   // the head record begins here
    std::size_t End = 0;                     // behind the bytes read
    std::size_t BodyLength = 0;              // the head record without its break
    std::size_t RecordLength = 0;            // and with it
    std::int64_t Time = BeforeAnyTime;       // of the head record
    TStampCache Stamps;
};

TMergedInput::TMergedInput(const std::vector<std::string>& Names, bool StandardStreams, std::size_t ChunkSize,
                           bool NameAlways, TRecordLayout Layout, bool SyslogHeaders)
    : FLayout(std::move(Layout)), FNameInputs(NameAlways || Names.size() > 1), FWideScans(ByteScan::WideScans()),
      FSyslogHeaders(SyslogHeaders)
{
    const bool ChunkGiven = ChunkSize > 0;
    if (!ChunkGiven)
        ChunkSize = std::clamp(ChunkBudget / std::max<std::size_t>(Names.size(), 1), MinChunk, MaxChunk);
    FSources.reserve(Names.size());
    for (const std::string& Name : Names) {
        auto Source = std::make_unique<TSource>();
        TSource& S = *Source;
        S.Name = StandardStreams && Name == StandardStreamName ? "standard input" : Name;
        S.ChunkSize = ChunkSize;
        FSources.push_back(std::move(Source));
        try {
            const bool FromStdin = StandardStreams && Name == StandardStreamName;
            if (FromStdin)
                S.File = std::make_unique<THandleStream>(STDIN_FILENO, false, "standard input");
            else
                S.File = std::make_unique<TFileStream>(Name, TFileMode::fmOpenReadDenyWrite);
            S.Raw = S.File.get();
            S.Size = S.File->IsRegularFile() ? S.File->Size() : -1;
            if (!S.File->IsRegularFile() || FromStdin) {
                S.Pipe = std::make_unique<TReadAheadStream>(*S.File);
                S.Raw = S.Pipe.get();
            }
            S.Packed = TCompressedInput::Open(*S.Raw, FromStdin ? std::string() : Name);
            // A small plain file is taken in one read, one byte more than it
            // holds, which finds its end.
            if (S.Size >= 0 && !S.Packed && !ChunkGiven)
                S.ChunkSize = std::min(ChunkSize, (static_cast<std::size_t>(S.Size) / SmallChunk + 1) * SmallChunk);
        } catch (const Exception& E) {
            if (!FNameInputs)
                throw;
            throw Exception(S.Name + ": " + E.Message());
        }
    }
}

// Every input is open before the first is read, and nothing is read before
// the first call that reads: a program started as root hands over to a
// user of less privilege in between. One record each needs no wide scan.
void TMergedInput::ReadHeads()
{
    FHeadsRead = true;
    for (std::size_t I = 0; I < FSources.size(); ++I)
        if (NextRecordWith<ByteScan::TNarrow>(*FSources[I]))
            FHeap.push_back({FSources[I]->Time, I});
    for (std::size_t Slot = FHeap.size() / 2; Slot-- > 0;)
        SiftDown(Slot);
}

TMergedInput::~TMergedInput() = default;

std::int32_t TMergedInput::Read(void* Buffer, std::int32_t Count)
{
    if (!FHeadsRead)
        ReadHeads();
    char* const Out = static_cast<char*>(Buffer);
    std::size_t Done = 0;
    const std::size_t Wanted = Count > 0 ? static_cast<std::size_t>(Count) : 0;
    while (Done < Wanted) {
        if (FHeap.empty()) {
            if (FClosingBreak) {
                Out[Done++] = '\n';
                FClosingBreak = false;
            }
            break;
        }
        TSource& S = *FSources[FHeap.front().Index];
        if (FEmitted < S.BodyLength) {
            const std::size_t N = std::min(S.BodyLength - FEmitted, Wanted - Done);
            std::memcpy(Out + Done, S.Buffer.Data() + S.Start + FEmitted, N);
            FEmitted += N;
            Done += N;
        }
        if (FEmitted == S.BodyLength && Done < Wanted) {
            Out[Done++] = '\n';
            FEmitted = 0;
            const bool Empty = S.BodyLength == 0;
            Advance();
            // A split leaves out an empty last line: one more break keeps
            // an empty record that ends the merge a record of its own.
            FClosingBreak = FHeap.empty() && Empty;
        }
    }
    return static_cast<std::int32_t>(Done);
}

std::size_t TMergedInput::ReadRecords(TByteBuffer& Out, std::size_t Want, TStringList& Lines)
{
    if (!FHeadsRead)
        ReadHeads();
#if HAS_WIDE_SCANS
    if (FWideScans)
        return ReadRecordsWide(Out, Want, Lines);
#endif
    return ReadRecordsNarrow(Out, Want, Lines);
}

// The loop of ReadRecords, with the search for the next record's end, its
// stamp and the heap drawn into it: a record costs tens of nanoseconds, so
// the calls between them would cost a good part of it.
template <typename TScan>
std::size_t TMergedInput::ReadRecordsWith(TByteBuffer& Out, std::size_t Want, TStringList& Lines)
{
    Out.Grow(Want);
    Lines.Clear();
    std::size_t Done = 0;
    while (!FHeap.empty()) {
        TSource& S = *FSources[FHeap.front().Index];
        const std::size_t Length = S.BodyLength - FEmitted;
        if (Done + Length + 1 > Want) {
            if (Done > 0)
                break;
            Out.Grow(Length + 1);
        }
        std::memcpy(Out.Data() + Done, S.Buffer.Data() + S.Start + FEmitted, Length);
        Lines.Add({Out.Data() + Done, Length}); // Out grows only for the first record
        Done += Length;
        Out.Data()[Done++] = '\n';
        FEmitted = 0;
        AdvanceWith<TScan>();
    }
    return Done;
}

__attribute__((flatten)) std::size_t TMergedInput::ReadRecordsNarrow(TByteBuffer& Out, std::size_t Want,
                                                                     TStringList& Lines)
{
    return ReadRecordsWith<ByteScan::TNarrow>(Out, Want, Lines);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE std::size_t TMergedInput::ReadRecordsWide(TByteBuffer& Out, std::size_t Want, TStringList& Lines)
{
    return ReadRecordsWith<ByteScan::TWide>(Out, Want, Lines);
}
#endif

std::int32_t TMergedInput::Write(const void*, std::int32_t)
{
    return 0;
}

std::int64_t TMergedInput::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset != 0 || Origin != TSeekOrigin::soCurrent)
        throw Exception("A merged input cannot seek.");
    std::int64_t Position = 0;
    for (const auto& S : FSources)
        Position += S->Pipe ? S->Pipe->Consumed() : S->File->Position();
    return Position;
}

std::int64_t TMergedInput::Size()
{
    std::int64_t Total = 0;
    for (const auto& S : FSources) {
        if (S->Size < 0)
            return -1;
        Total += S->Size;
    }
    return Total;
}

std::vector<TCutShortInput> TMergedInput::CutShort() const
{
    std::vector<TCutShortInput> Inputs;
    for (const auto& S : FSources)
        if (S->Packed && !S->Packed->StopReason().empty())
            Inputs.push_back({S->Name, S->Records, S->Packed->StopReason()});
    return Inputs;
}

std::size_t TMergedInput::OpenFileLimit()
{
    rlimit Limit{};
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0)
        return 1024;
    if (Limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX / 2;
    return static_cast<std::size_t>(Limit.rlim_cur);
}

void TMergedInput::Advance()
{
#if HAS_WIDE_SCANS
    if (FWideScans) {
        AdvanceWide();
        return;
    }
#endif
    AdvanceNarrow();
}

__attribute__((flatten)) void TMergedInput::AdvanceNarrow()
{
    AdvanceWith<ByteScan::TNarrow>();
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE void TMergedInput::AdvanceWide()
{
    AdvanceWith<ByteScan::TWide>();
}
#endif

// The top input's record has been handed out: its next record takes its
// place, or the input leaves the heap at its end.
template <typename TScan>
void TMergedInput::AdvanceWith()
{
    THead& Top = FHeap.front();
    TSource& S = *FSources[Top.Index];
    if (NextRecordWith<TScan>(S)) {
        Top.Time = S.Time;
    } else {
        Top = FHeap.back();
        FHeap.pop_back();
    }
    if (!FHeap.empty())
        SiftDown(0);
}

void TMergedInput::SiftDown(std::size_t Slot)
{
    const std::size_t Count = FHeap.size();
    for (;;) {
        std::size_t Least = Slot;
        const std::size_t Left = 2 * Slot + 1, Right = Left + 1;
        if (Left < Count && Before(FHeap[Left], FHeap[Least]))
            Least = Left;
        if (Right < Count && Before(FHeap[Right], FHeap[Least]))
            Least = Right;
        if (Least == Slot)
            return;
        std::swap(FHeap[Slot], FHeap[Least]);
        Slot = Least;
    }
}

// Moves past the head record to the next one, reading more of the input as
// needed; false at the end of the input. A line ends at LF, at CR, or at
// CR LF, as the split cuts lines. A record without a readable stamp keeps
// the time of the one before it.
template <typename TScan>
bool TMergedInput::NextRecordWith(TSource& S)
{
    try {
        S.Start += S.RecordLength;
        S.RecordLength = 0;
        S.BodyLength = 0;
        std::size_t Scanned = 0; // bytes from Start known to hold no break
        for (;;) {
            const char* const Data = S.Buffer.Data();
            const char* const Break = ByteScan::FindBreak<TScan>(Data + S.Start + Scanned, Data + S.End);
            if (Break < Data + S.End) {
                const std::size_t At = static_cast<std::size_t>(Break - Data);
                if (*Break == '\r' && At + 1 == S.End && !S.Ended) {
                    Scanned = At - S.Start; // an LF may follow in the next read
                } else {
                    S.BodyLength = At - S.Start;
                    S.RecordLength = S.BodyLength + (*Break == '\r' && At + 1 < S.End && Data[At + 1] == '\n' ? 2 : 1);
                    break;
                }
            } else if (S.Ended) {
                if (S.Start == S.End)
                    return false;
                S.BodyLength = S.End - S.Start;
                S.RecordLength = S.BodyLength;
                break;
            } else {
                Scanned = S.End - S.Start;
            }
            Fill(S);
        }
        // An empty last line is no record, as when the input is split alone.
        while (S.BodyLength == 0 && S.Start + S.RecordLength == S.End && !S.Ended)
            Fill(S);
        if (S.BodyLength == 0 && S.Start + S.RecordLength == S.End) {
            S.Start = S.End;
            S.RecordLength = 0;
            return false;
        }
        std::string_view Record(S.Buffer.Data() + S.Start, S.BodyLength);
        TSyslogHeader Header;
        if (FSyslogHeaders && ReadSyslogHeader(Record, Header))
            Record.remove_prefix(Header.MessageStart);
        std::int64_t Time;
        if (ReadStampTime(FLayout.LocateTime(Record), Time, S.Stamps))
            S.Time = Time;
        ++S.Records;
        return true;
    } catch (const Exception& E) {
        if (!FNameInputs)
            throw;
        throw Exception(S.Name + ": " + E.Message());
    }
}

// Reads the next chunk behind the unread bytes, which move to the front
// first when the end of the buffer is near; the buffer grows only for a
// record longer than a chunk. Rare: kept out of the loops that call it.
__attribute__((noinline)) bool TMergedInput::Fill(TSource& S)
{
    const std::size_t Kept = S.End - S.Start;
    if (S.End + S.ChunkSize > S.Buffer.Size()) {
        if (S.Start > 0 && Kept > 0)
            std::memmove(S.Buffer.Data(), S.Buffer.Data() + S.Start, Kept);
        S.Start = 0;
        S.End = Kept;
        // Room for a chunk behind a short carried line; a long line grows
        // the buffer by its own length, so it is read in linear time.
        if (Kept + S.ChunkSize > S.Buffer.Size())
            S.Buffer.Grow(std::max(2 * Kept + S.ChunkSize, S.ChunkSize + S.ChunkSize / 16 + 1));
    }
    const auto Count = static_cast<std::int32_t>(S.ChunkSize);
    const std::int32_t Got = ReadRaw(S, S.Buffer.Data() + S.End, Count);
    S.End += static_cast<std::size_t>(Got);
    if (Got < Count)
        S.Ended = true;
    return Got > 0;
}

// Up to Count bytes of log text; fewer only at the end of the input. A
// compressed input may hold several members one after another; their
// contents join.
std::int32_t TMergedInput::ReadRaw(TSource& S, char* Buffer, std::int32_t Count)
{
    if (S.Packed)
        return S.Packed->Read(Buffer, Count);
    std::int32_t Total = 0;
    while (Total < Count) {
        const std::int32_t N = S.Raw->Read(Buffer + Total, Count - Total);
        if (N == 0)
            break;
        Total += N;
    }
    return Total;
}
