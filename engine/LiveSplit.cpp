#include "LiveSplit.h"

#include "DomainRouting.h"
#include "Exceptions.h"
#include "FileSystem.h"
#include "GZipStreams.h"
#include "PreprocessLog.h"
#include "ReadAheadStream.h"
#include "SignalFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::int32_t GZipBufferSize = 32768;
const char* const CommentLineBreak = "\r\n";
constexpr int TimerMs = 1000;
constexpr int GatherWaitMs = 20;

} // namespace

// The input as a stream that waits in poll: beside the input it watches the
// signals and a one-second timer, and before it waits for more input the
// outputs write what they have gathered, so a record is in its file as soon
// as nothing more follows it. Read returns 0 at the end of the input and
// when a signal ends the run.
class TLiveSplit::TInput : public TStream {
public:
    TInput(TLiveSplit& Owner, int Handle, std::string Name) : FOwner(Owner), FHandle(Handle), FName(std::move(Name))
    {
        // A larger pipe lets a flood arrive in fewer, larger reads; where
        // the system refuses, the pipe stays as it is.
        ::fcntl(FHandle, F_SETPIPE_SZ, static_cast<int>(ReadPiece));
    }

    // Gives back bytes read, to be read again first.
    void Unread(const char* Data, std::size_t Size) { FBack.assign(Data, Size); }

    std::int32_t Read(void* Buffer, std::int32_t Count) override
    {
        if (!FBack.empty()) {
            const std::size_t N = std::min(FBack.size(), static_cast<std::size_t>(Count));
            std::memcpy(Buffer, FBack.data(), N);
            FBack.erase(0, N);
            return static_cast<std::int32_t>(N);
        }
        if (FStopped)
            return 0;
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
            pollfd Fds[2] = {{FHandle, POLLIN, 0}, {SignalHandle, POLLIN, 0}};
            const nfds_t Count2 = SignalHandle >= 0 ? 2 : 1;
            int Ready = ::poll(Fds, Count2, 0);
            if (Ready == 0 && Outputs.HasPending())
                // A short pause first: under a flood the writer is only a
                // step behind, and what it brings joins the same writes.
                Ready = ::poll(Fds, Count2, GatherWaitMs);
            if (Ready == 0) {
                // Nothing waiting: out with what is gathered, then sleep.
                Outputs.Flush();
                FLastFlush = TLiveOutputs::TClock::now();
                Ready = ::poll(Fds, Count2, TimerMs);
            }
            if (Ready < 0) {
                if (errno == EINTR)
                    continue;
                throw EReadError(FName, errno);
            }
            if (Ready == 0)
                continue; // the timer
            if (Count2 == 2 && (Fds[1].revents & POLLIN) && !FOwner.OnSignal()) {
                FStopped = true;
                return 0;
            }
            if (Fds[0].revents == 0)
                continue;
            const ssize_t N = ::read(FHandle, Buffer, static_cast<std::size_t>(Count));
            if (N < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw EReadError(FName, errno);
            }
            return static_cast<std::int32_t>(N);
        }
    }
    // Whether a signal ended the input.
    bool Stopped() const { return FStopped; }

    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { throw EReadError(); }
    std::int64_t Size() override { return -1; }

private:
    TLiveSplit& FOwner;
    int FHandle;
    std::string FName;
    bool FStopped = false;
    std::string FBack;
    TLiveOutputs::TClock::time_point FLastFlush = TLiveOutputs::TClock::now();
    TLiveOutputs::TClock::time_point FLastTick = TLiveOutputs::TClock::now();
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
        if (Signal == SIGHUP)
            FOutputs->CloseAll(); // logrotate has moved the files: let them go
        else
            GoOn = false;
    }
    return GoOn;
}

void TLiveSplit::Run(int InputHandle, const std::string& InputName, const std::string& Output,
                     const std::string& Domain)
{
    const auto Start = std::chrono::steady_clock::now();
    FAnalysedRecords = FFoundRecords = FRemovedDomains = FWrittenFiles = FDroppedRecords = 0;
    FTruncated = false;
    FJob.FEachDomain = FOptions.EachDomain;
    FJob.Start(InputName, Output, Domain);
    FOutputs = std::make_unique<TLiveOutputs>(FOptions.Outputs);
    FChunk = std::make_unique<TRoutedChunk>();
    if (!FOptions.EachDomain)
        FSingleOutput = FOutputs->Get(Output);

    try {
        Split(InputHandle, InputName);
    } catch (...) {
        FOutputs->Finish(); // what was read is not lost with the input
        throw;
    }
    FOutputs->Finish();
    FWrittenFiles = FOutputs->WrittenFiles();
    FDroppedRecords = FOutputs->Dropped();
    FElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    if (FTruncated)
        throw Exception(InputName + ": unexpected end of gzip stream");
}

void TLiveSplit::Split(int InputHandle, const std::string& InputName)
{
    TInput Input(*this, InputHandle, InputName);
    // The unfinished last line stays at the front; new data is read behind
    // it, and the buffer grows when a line outgrows it.
    TByteBuffer Buffer;
    Buffer.Grow(ReadPiece);
    std::size_t Carry = 0;
    // The first bytes tell whether the input is gzip; plain input is read
    // as it comes, gzip through a read-ahead buffer that lets the reader
    // give back what follows a member.
    std::int32_t First = 0;
    while (First < 2) {
        const std::int32_t N = Input.Read(Buffer.Data() + First, static_cast<std::int32_t>(ReadPiece) - First);
        if (N == 0)
            break;
        First += N;
    }
    const bool GZipped = First >= 2 && static_cast<unsigned char>(Buffer.Data()[0]) == 0x1F &&
                         static_cast<unsigned char>(Buffer.Data()[1]) == 0x8B;
    std::unique_ptr<TReadAheadStream> Ahead;
    std::unique_ptr<TGZipReader> GZip;
    if (GZipped) {
        Input.Unread(Buffer.Data(), static_cast<std::size_t>(First));
        First = 0;
        Ahead = std::make_unique<TReadAheadStream>(Input);
        GZip = std::make_unique<TGZipReader>(*Ahead, GZipBufferSize, CommentLineBreak);
    }
    bool Truncated = false;
    bool Ended = false; // behind the last gzip member: bytes that are no member are not read

    for (;;) {
        if (Buffer.Size() - Carry < ReadPiece / 2)
            Buffer.Grow(std::max(Buffer.Size() * 2, Carry + ReadPiece));
        const std::size_t Space = std::min(Buffer.Size() - Carry, ReadPiece);
        std::int32_t N;
        if (First > 0) {
            N = First; // already in the buffer
            First = 0;
        } else if (GZip) {
            N = GZip->Read(Buffer.Data() + Carry, static_cast<std::int32_t>(Space));
            if (GZip->EndOfStream()) {
                GZip->Close();
                unsigned char Next[2] = {0, 0};
                if (Ahead->Peek(Next, 2) == 2 && Next[0] == 0x1F && Next[1] == 0x8B)
                    GZip = std::make_unique<TGZipReader>(*Ahead, GZipBufferSize, CommentLineBreak);
                else
                    Ended = true;
            } else if (N == 0) {
                Truncated = !Input.Stopped(); // the compressed data stops inside a member
                Ended = true;
            }
        } else {
            N = Input.Read(Buffer.Data() + Carry, static_cast<std::int32_t>(Space));
        }
        if (N == 0 && (Ended || !GZipped))
            break;
        const std::size_t Length = Carry + static_cast<std::size_t>(N);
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
            ProcessText(Text + Skip, Whole - Skip);
        }
        Carry = Length - std::max(Whole, Skip);
        if (Carry > 0)
            std::memmove(Text, Text + (Length - Carry), Carry);
        if (Ended)
            break;
    }
    if (Carry > 0) // the last line, without its break
        ProcessText(Buffer.Data(), Carry);
    FTruncated = Truncated;
}

// Text holds whole lines only, the last one ended by its break or by the
// end of the input.
void TLiveSplit::ProcessText(char* Text, std::size_t Length)
{
    FLines.SetText(Text, Length);
    const std::size_t Count = FLines.Count();
    FAnalysedRecords += static_cast<std::int64_t>(Count);
    ProcessLines(Count);
    FLines.Clear();
}

void TLiveSplit::ProcessLines(std::size_t Count)
{
    if (!FOptions.EachDomain) {
        const std::size_t Kept = FJob.FilterLines(FLines, Count, FRemovedDomains);
        FFoundRecords += static_cast<std::int64_t>(Kept);
        FLines.Truncate(Kept);
        const std::size_t Size = FLines.TextLength();
        if (Size == 0)
            return;
        FKept.Grow(Size);
        FLines.WriteText(FKept.Data());
        FOutputs->Append(FSingleOutput, FKept.Data(), Size);
        return;
    }

    TRoutedChunk& Chunk = *FChunk;
    FJob.FRouter->RouteRecords(FLines, Count, Chunk);
    FFoundRecords += Chunk.Found;
    FRemovedDomains += Chunk.Removed;
    for (std::size_t I = 0; I < Chunk.KeyCount; ++I)
        Chunk.Keys[I].Route = RouteFor(Chunk.Keys[I].Key, Chunk.Keys[I].Text);

    // Each output gets its records in one piece, in their order; keys that
    // share an output (past --max-files) go record by record.
    bool Shared = false;
    const std::vector<std::size_t>& Order = FJob.FRouter->GroupByRoute(Chunk, FOutputs->Count(), Shared);
    if (Shared) {
        for (const auto& Seg : Chunk.Segments)
            FOutputs->Append(Chunk.Keys[Seg.Key].Route, Seg.Data, Seg.Length + 2);
        return;
    }
    for (const std::size_t I : Order) {
        const auto& K = Chunk.Keys[I];
        FOutputs->Append(K.Route, Chunk.Arena.Data() + K.Offset, K.Size);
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
    if (!FLimit.Admit(Bounded))
        return FOutputs->Get(Template.Expand(Bounded));
    const std::size_t Index = FOutputs->Get(Template.Expand(Key));
    FRouteByKey.emplace(Text, Index);
    return Index;
}
