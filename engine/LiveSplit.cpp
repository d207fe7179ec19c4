#include "LiveSplit.h"

#include "CompressedInput.h"
#include "DomainRouting.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "PreprocessLog.h"
#include "ReadAheadStream.h"
#include "SignalFile.h"
#include "SplitQueue.h"
#include "StringList.h"
#include "VekExceptions.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int TimerMs = 1000;
constexpr int GatherWaitMs = 20;
constexpr int HelperWaitMs = 2;

} // namespace

// One chunk of whole records: read on the reading thread, routed (or
// filtered) by whichever thread takes it, written on the reading thread.
struct TLiveSplit::TChunk {
    TByteBuffer Buffer;            // read into; the whole lines come first
    char* Text = nullptr;
    std::size_t Length = 0;
    TStringList Lines;
    TRoutedChunk Routed;           // every-domain mode
    TByteBuffer Kept;              // one output: the kept records as written
    std::size_t KeptLength = 0;
    std::int64_t Analysed = 0;
    std::int64_t Found = 0;
    std::int64_t Removed = 0;
    std::int64_t NotSyslog = 0;
    std::atomic<bool> Ready{false}; // routed, to be written
};

// The chunks of a run, read into in turn. Those queued and not yet written
// follow Oldest; the one read into is the next after them.
struct TLiveSplit::TChunks {
    TChunks() : RoutedEvent(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        if (RoutedEvent < 0)
            throw Exception("Cannot make an event: " + SystemErrorText(errno));
    }
    ~TChunks()
    {
        Queue.reset();
        ::close(RoutedEvent);
    }
    TChunks(const TChunks&) = delete;
    TChunks& operator=(const TChunks&) = delete;

    static constexpr std::size_t SlotCount = 4;
    TChunk Slots[SlotCount];
    std::unique_ptr<TSplitQueue> Queue; // after Slots: done with them before they go
    // Readable once a chunk has been routed since it was last read.
    int RoutedEvent;
    std::size_t Current = 0;
    std::size_t Oldest = 0;
    std::size_t Queued = 0;
};

// The input, waited for in poll beside the signals and a one-second timer.
// Whenever no input is waiting, the chunks queued are written first, and
// before it sleeps the outputs write what they have gathered, so a record is
// in its file as soon as nothing more follows it. Read returns what has
// arrived, or 0 at the end of the input and when a signal ends the run.
class TLiveSplit::TInput {
public:
    TInput(TLiveSplit& Owner, int Handle, std::string Name) : FOwner(Owner), FHandle(Handle), FName(std::move(Name))
    {
        // A larger pipe lets a flood arrive in fewer, larger reads; where
        // the system refuses, the pipe stays as it is.
        ::fcntl(FHandle, F_SETPIPE_SZ, static_cast<int>(PipeSize));
    }

    // RecordOpen: what was read so far ends inside a record. A signal that
    // ends the run then gives the record up to StopGrace to come whole: the
    // reads go on until one leaves no record open, or the time is up.
    std::size_t Read(char* Buffer, std::size_t Count, bool RecordOpen)
    {
        if (FStopped)
            return 0;
        if (FStopping && (!RecordOpen || TLiveOutputs::TClock::now() >= FStopAt)) {
            FStopped = true;
            return 0;
        }
        TLiveOutputs& Outputs = *FOwner.FOutputs;
        const int SignalHandle = FOwner.FOptions.Signals ? FOwner.FOptions.Signals->Handle() : -1;
        for (;;) {
            // Under a flood the outputs gather, but none waits long.
            const auto Now = TLiveOutputs::TClock::now();
            if (Now - FLastFlush >= FloodFlush) {
                Outputs.Flush();
                FLastFlush = Now;
            }
            if (Now - FLastTick >= std::chrono::milliseconds(TimerMs)) {
                Outputs.Tick();
                FLastTick = Now;
            }
            if (FStopping && Now >= FStopAt) {
                FStopped = true;
                return 0;
            }
            // The third waits for a chunk being routed; poll passes over -1.
            pollfd Fds[3] = {{FHandle, POLLIN, 0}, {SignalHandle, POLLIN, 0}, {-1, POLLIN, 0}};
            int Ready = ::poll(Fds, 2, 0);
            if (Ready == 0) {
                // No input waiting: the chunks read before go out first.
                if (FOwner.WriteRouted(Fds[2].fd))
                    continue;
                if (Fds[2].fd >= 0) {
                    // The oldest is still being routed: whichever comes
                    // first, more input or that chunk. A helper that has
                    // not taken it up soon (a busy machine) leaves it to
                    // this thread.
                    Ready = ::poll(Fds, 3, HelperWaitMs);
                    if (Ready == 0)
                        FOwner.WriteOldest();
                    if (Ready == 0 || (Ready > 0 && Fds[2].revents != 0))
                        continue;
                } else {
                    if (Outputs.HasPending())
                        // A short pause first: under a flood the writer is
                        // only a step behind, and what it brings joins the
                        // same writes.
                        Ready = ::poll(Fds, 2, WaitMs(GatherWaitMs));
                    if (Ready == 0) {
                        // Nothing waiting: out with what is gathered, then sleep.
                        Outputs.Flush();
                        FLastFlush = TLiveOutputs::TClock::now();
                        Ready = ::poll(Fds, 2, WaitMs(TimerMs));
                    }
                }
            }
            if (Ready < 0) {
                if (errno == EINTR)
                    continue;
                throw EReadError(FName, errno);
            }
            if (Ready == 0)
                continue; // the timer
            if ((Fds[1].revents & POLLIN) && !FOwner.OnSignal()) {
                // A second such signal does not wait.
                if (!RecordOpen || FStopping) {
                    FStopped = true;
                    return 0;
                }
                FStopping = true;
                FStopAt = TLiveOutputs::TClock::now() + StopGrace;
            }
            if (Fds[0].revents == 0)
                continue;
            const ssize_t N = ::read(FHandle, Buffer, Count);
            if (N < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw EReadError(FName, errno);
            }
            return static_cast<std::size_t>(N);
        }
    }
    // Whether a signal ended the input.
    bool Stopped() const { return FStopped; }

private:
    // Ms, or less when the time to stop comes first.
    int WaitMs(int Ms) const
    {
        if (!FStopping)
            return Ms;
        const auto Left = std::chrono::ceil<std::chrono::milliseconds>(FStopAt - TLiveOutputs::TClock::now());
        return static_cast<int>(std::clamp<std::int64_t>(Left.count(), 0, Ms));
    }

    TLiveSplit& FOwner;
    int FHandle;
    std::string FName;
    bool FStopped = false;
    bool FStopping = false; // a signal has asked to stop, at FStopAt at the latest
    TLiveOutputs::TClock::time_point FStopAt{};
    TLiveOutputs::TClock::time_point FLastFlush = TLiveOutputs::TClock::now();
    TLiveOutputs::TClock::time_point FLastTick = TLiveOutputs::TClock::now();
};

// The input as the readers of compressed data read it: the first bytes,
// read already to tell its kind, then whatever arrives. FRecordOpen is passed
// on to TInput::Read.
class TLiveSplit::TCompressedSource final : public TStream {
public:
    TCompressedSource(TInput& Input, const char* Head, std::size_t Length) : FInput(Input), FHead(Head, Head + Length) {}

    std::int32_t Read(void* Buffer, std::int32_t Count) override
    {
        if (Count <= 0)
            return 0;
        if (FHeadAt < FHead.size()) {
            const std::size_t N = std::min(FHead.size() - FHeadAt, static_cast<std::size_t>(Count));
            std::memcpy(Buffer, FHead.data() + FHeadAt, N);
            FHeadAt += N;
            return static_cast<std::int32_t>(N);
        }
        return static_cast<std::int32_t>(FInput.Read(static_cast<char*>(Buffer), static_cast<std::size_t>(Count), FRecordOpen));
    }
    std::int32_t Write(const void*, std::int32_t) override { throw Exception("the live input can't write"); }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { throw Exception("the live input can't perform seek"); }

    bool FRecordOpen = false; // what was decompressed so far ends inside a record

private:
    TInput& FInput;
    std::string FHead;
    std::size_t FHeadAt = 0;
};

TLiveSplit::TLiveSplit(TPreprocessLog& Job, TLiveSplitOptions Options) : FJob(Job), FOptions(std::move(Options))
{
    if (!FOptions.Outputs.OnReport)
        FOptions.Outputs.OnReport = [](const std::string& Line) { std::cerr << Line << std::endl; };
    FLimit = TDomainLimit(FOptions.MaxFiles, FOptions.Outputs.OnReport);
}

TLiveSplit::~TLiveSplit() = default;

void TLiveSplit::Report(const std::string& Line)
{
    FOptions.Outputs.OnReport(Line);
}

bool TLiveSplit::OnSignal()
{
    bool GoOn = true;
    while (const int Signal = FOptions.Signals->Take()) {
        if (Signal == SIGHUP) {
            // logrotate has moved the files: what came before goes to
            // them, then they go.
            WriteQueued();
            FOutputs->CloseAll();
        } else
            GoOn = false;
    }
    return GoOn;
}

void TLiveSplit::Run(int InputHandle, const std::string& InputName, const std::string& Output,
                     const std::vector<std::string>& Domains)
{
    const auto Start = std::chrono::steady_clock::now();
    FAnalysedRecords = FFoundRecords = FRemovedDomains = FWrittenFiles = FDroppedRecords = FNotSyslogRecords = 0;
    FDroppedUnfinished = 0;
    FCutShort.clear();
    FJob.FEachDomain = FOptions.EachDomain;
    FJob.Start(InputName, Output, Domains);
    if (TOutputLinks* const Links = FJob.FLinks.get()) {
        // A link follows its output once that is written, never before.
        Links->OnReport = FOptions.Outputs.OnReport;
        FOptions.Outputs.OnWritten = [Links](std::size_t Index) { Links->Update(Index, TOutputLinks::TClock::now()); };
    }
    FOutputs = std::make_unique<TLiveOutputs>(FOptions.Outputs);
    FChunks = std::make_unique<TChunks>();
    if (!FOptions.EachDomain)
        FSingleOutput = FOutputs->Get(Output, FOptions.OutputHandle);

    try {
        Split(InputHandle, InputName);
    } catch (...) {
        // What was read is not lost with the input.
        try {
            WriteQueued();
        } catch (...) {
            // the first failure is the one to report
        }
        FChunks.reset();
        FOutputs->Finish();
        throw;
    }
    FChunks.reset();
    FOutputs->Finish();
    FWrittenFiles = FOutputs->WrittenFiles();
    // Found are the records written; the dropped ones are counted apart.
    FFoundRecords -= FOutputs->Dropped();
    FDroppedRecords = FOutputs->Dropped() + FDroppedUnfinished;
    FElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    if (!FCutShort.empty())
        throw EInputCutShort({{InputName, FAnalysedRecords, FCutShort}}, true);
}

void TLiveSplit::Split(int InputHandle, const std::string& InputName)
{
    TInput Input(*this, InputHandle, InputName);
    TChunks& Chunks = *FChunks;
    // The unfinished last line stays at the front of the chunk read into;
    // new data is read behind it, and the buffer grows when a line outgrows
    // it. Once the chunk holds whole lines it is queued, and the unfinished
    // line moves on to the next chunk.
    Chunks.Slots[Chunks.Current].Buffer.Grow(ReadPiece);
    std::size_t Carry = 0;
    // The first bytes tell whether the input is compressed (only as many are
    // waited for as it takes: a first record of plain text goes on at once).
    // Plain input is read into the chunk as it comes; compressed input
    // through a read-ahead buffer that lets the readers look at a member's
    // first bytes and give back what follows it, and whatever has arrived
    // is decompressed into the chunk at once.
    const char* const Head = Chunks.Slots[Chunks.Current].Buffer.Data();
    std::size_t First = 0;
    while (First < MagicLength && MayBeginCompressed(Head, First)) {
        char* const At = Chunks.Slots[Chunks.Current].Buffer.Data() + First;
        const std::size_t N = Input.Read(At, ReadPiece - First, First > 0);
        if (N == 0)
            break;
        First += N;
    }
    const TCompression Kind = CompressionOf(Head, First);
    std::unique_ptr<TCompressedSource> Source;
    std::unique_ptr<TReadAheadStream> Ahead;
    std::unique_ptr<TCompressedInput> Packed;
    if (Kind != TCompression::None) {
        Source = std::make_unique<TCompressedSource>(Input, Head, First);
        First = 0;
        Ahead = std::make_unique<TReadAheadStream>(*Source);
        Ahead->SetShortReads(true);
        Packed = std::make_unique<TCompressedInput>(*Ahead, Kind, TReadPace::AsItArrives);
    }
    bool Ended = false;

    for (;;) {
        TByteBuffer& Buffer = Chunks.Slots[Chunks.Current].Buffer;
        if (Buffer.Size() - Carry < ReadPiece / 2)
            Buffer.Grow(std::max(Buffer.Size() * 2, Carry + ReadPiece));
        const std::size_t Space = std::min(Buffer.Size() - Carry, ReadPiece);
        std::size_t N;
        if (First > 0) {
            N = First; // already in the buffer
            First = 0;
        } else if (Packed) {
            // Waits for more only once all that has come is decompressed.
            Source->FRecordOpen = Carry > 0;
            try {
                N = static_cast<std::size_t>(Packed->ReadSome(Buffer.Data() + Carry, static_cast<std::int32_t>(Space)));
            } catch (const EVekException& E) {
                // A signal ends the input wherever it is, also inside the
                // first bytes of a member, which then look like garbage.
                if (!Input.Stopped())
                    throw Exception(InputName + ": " + E.Message()); // damaged data
                N = 0;
            }
            Ended = N == 0;
            if (Ended && !Input.Stopped())
                FCutShort = Packed->StopReason();
        } else {
            N = Input.Read(Buffer.Data() + Carry, Space, Carry > 0);
            Ended = N == 0;
        }
        if (Ended)
            break;
        const std::size_t Length = Carry + N;
        char* Text = Buffer.Data();
        std::size_t Skip = 0;
        if (FSkipLineFeed && Carry == 0 && Length > 0 && Text[0] == '\n')
            Skip = 1; // the LF of a CR LF whose CR ended the text before
        FSkipLineFeed = false;
        // Lines up to the last break are whole; what follows it waits. The
        // carried bytes hold no break, so only the new ones are looked at.
        std::size_t Whole = Length;
        const std::size_t Fresh = std::max(Carry, Skip);
        while (Whole > Fresh && Text[Whole - 1] != '\n' && Text[Whole - 1] != '\r')
            --Whole;
        if (Whole == Fresh)
            Whole = Fresh > Skip ? 0 : Skip; // no break yet: all of it waits
        if (Whole > Skip) {
            FSkipLineFeed = Whole == Length && Text[Whole - 1] == '\r';
            Carry = Length - Whole;
            QueueChunk(Text + Skip, Whole - Skip, Carry);
        } else {
            Carry = Length - Skip;
            if (Carry > 0 && Skip > 0)
                std::memmove(Text, Text + Skip, Carry);
        }
    }
    WriteQueued();
    if (Carry > 0 && Input.Stopped()) {
        // Stopped inside a record whose rest did not come in time: it is no
        // record, and the next logger would take its rest for one.
        ++FAnalysedRecords;
        ++FDroppedUnfinished;
        Report("Dropped an unfinished record of " + std::to_string(Carry) + " bytes at the end");
    } else if (Carry > 0) { // the last line, without its break
        TChunk& Last = Chunks.Slots[Chunks.Current];
        Last.Text = Last.Buffer.Data();
        Last.Length = Carry;
        ProcessChunk(Last);
        WriteChunk(Last);
    }
}

// Queues the chunk read into, whose whole lines are the Length bytes at
// Text, and moves the TailLength bytes that follow them (an unfinished
// line) to the front of the next chunk, which becomes the one read into.
void TLiveSplit::QueueChunk(char* Text, std::size_t Length, std::size_t TailLength)
{
    TChunks& Chunks = *FChunks;
    TChunk& Chunk = Chunks.Slots[Chunks.Current];
    Chunk.Text = Text;
    Chunk.Length = Length;
    const std::size_t Next = (Chunks.Current + 1) % TChunks::SlotCount;
    if (Chunks.Queued + 1 == TChunks::SlotCount)
        WriteOldest(); // frees Next
    // Moved before the chunk is queued: nothing reads its buffer meanwhile.
    TByteBuffer& To = Chunks.Slots[Next].Buffer;
    To.Grow(TailLength + ReadPiece);
    if (TailLength > 0)
        std::memcpy(To.Data(), Text + Length, TailLength);
    if (!Chunks.Queue)
        Chunks.Queue = std::make_unique<TSplitQueue>(TChunks::SlotCount, [this](std::size_t Slot) {
            TChunk& Routed = FChunks->Slots[Slot];
            const auto Done = [&] {
                Routed.Ready.store(true, std::memory_order_release);
                ::eventfd_write(FChunks->RoutedEvent, 1);
            };
            try {
                ProcessChunk(Routed);
            } catch (...) {
                Done();
                throw;
            }
            Done();
        });
    Chunk.Ready.store(false, std::memory_order_relaxed);
    Chunks.Queue->Queue(Chunks.Current);
    ++Chunks.Queued;
    Chunks.Current = Next;
}

// Writes the oldest chunk queued, once it is routed; false when none is.
bool TLiveSplit::WriteOldest()
{
    if (!FChunks || FChunks->Queued == 0)
        return false;
    TChunks& Chunks = *FChunks;
    const std::size_t Slot = Chunks.Oldest;
    Chunks.Oldest = (Slot + 1) % TChunks::SlotCount;
    --Chunks.Queued; // before Finish: a failed chunk is not waited for again
    Chunks.Queue->Finish(Slot);
    WriteChunk(Chunks.Slots[Slot]);
    return true;
}

// With no input waiting: writes the oldest chunk queued if it is routed.
// Otherwise Routing is the handle that becomes readable once it is, or -1
// when nothing is queued.
bool TLiveSplit::WriteRouted(int& Routing)
{
    Routing = -1;
    if (!FChunks || FChunks->Queued == 0)
        return false;
    TChunks& Chunks = *FChunks;
    eventfd_t Count;
    ::eventfd_read(Chunks.RoutedEvent, &Count); // before the look, so no wake-up is missed
    if (!Chunks.Slots[Chunks.Oldest].Ready.load(std::memory_order_acquire)) {
        Routing = Chunks.RoutedEvent;
        return false;
    }
    return WriteOldest();
}

void TLiveSplit::WriteQueued()
{
    while (WriteOldest()) {
    }
}

// The whole lines of a chunk, cut and routed (one output: filtered and
// written out as text) on whichever thread takes it; it touches nothing but
// Chunk.
void TLiveSplit::ProcessChunk(TChunk& Chunk) const
{
    Chunk.Analysed = static_cast<std::int64_t>(FJob.CutLines(Chunk.Lines, Chunk.Text, Chunk.Length, 0));
    const std::size_t Count = Chunk.Lines.Count();
    if (FOptions.EachDomain) {
        FJob.FRouter->RouteRecords(Chunk.Lines, Count, Chunk.Routed);
        Chunk.Found = Chunk.Routed.Found;
        Chunk.Removed = Chunk.Routed.Removed;
        Chunk.NotSyslog = Chunk.Routed.NotSyslog;
        return;
    }
    Chunk.Removed = 0;
    Chunk.NotSyslog = 0;
    Chunk.Found = static_cast<std::int64_t>(FJob.FilterLines(Chunk.Lines, Count, Chunk.Removed, Chunk.NotSyslog));
    Chunk.KeptLength = Chunk.Lines.TextLength();
    Chunk.Kept.Grow(Chunk.KeptLength);
    Chunk.Lines.WriteText(Chunk.Kept.Data());
}

// On the reading thread, in the order of the input: a routed chunk's
// counts, and its records to their outputs.
void TLiveSplit::WriteChunk(TChunk& Chunk)
{
    FAnalysedRecords += Chunk.Analysed;
    FFoundRecords += Chunk.Found;
    FRemovedDomains += Chunk.Removed;
    FNotSyslogRecords += Chunk.NotSyslog;
    if (!FOptions.EachDomain) {
        if (Chunk.KeptLength > 0)
            FOutputs->Append(FSingleOutput, Chunk.Kept.Data(), Chunk.KeptLength);
        return;
    }

    TRoutedChunk& Routed = Chunk.Routed;
    for (std::size_t I = 0; I < Routed.KeyCount; ++I)
        if (Routed.Keys[I].First >= 0) // else all its records went to "_unknown"
            Routed.Keys[I].Route = RouteFor(Routed.Keys[I].Key, Routed.Keys[I].Text);
    if (FJob.FLinks)
        FJob.FRouter->FollowLinks(Routed);

    // Each output gets its records in one piece, in their order; keys that
    // share an output (past --max-files) go record by record.
    bool Shared = false;
    const std::vector<std::size_t>& Order = FJob.FRouter->GroupByRoute(Routed, FOutputs->Count(), Shared);
    if (Shared) {
        for (const auto& Seg : Routed.Segments)
            FOutputs->Append(Routed.Keys[Seg.Key].Route, Seg.Data, Seg.Length + 2);
        return;
    }
    for (const std::size_t I : Order) {
        const auto& K = Routed.Keys[I];
        FOutputs->Append(K.Route, Routed.Arena.Data() + K.Offset, K.Size);
    }
}

// The output for a key; past the bound of domains, new names go to
// "_unknown" of the same date.
std::size_t TLiveSplit::RouteFor(const TRecordKey& Key, const std::string& Text)
{
    const auto Found = FRouteByKey.find(Text);
    if (Found != FRouteByKey.end())
        return Found->second;
    const TOutputTemplate& Template = FJob.FRouter->Template();
    TRecordKey Bounded = Key;
    const bool Admitted = FLimit.Admit(Bounded);
    const std::string Name = Template.Expand(Bounded);
    const std::size_t Index = FOutputs->Get(Name);
    if (FJob.FLinks)
        FJob.FLinks->AddOutput(Index, Name, Bounded);
    if (Admitted)
        FRouteByKey.emplace(Text, Index);
    return Index;
}
