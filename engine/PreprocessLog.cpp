#include "PreprocessLog.h"

#include "ChunkPrefetcher.h"
#include "CompressedInput.h"
#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "HeldArenas.h"
#include "MemberWriter.h"
#include "MergedInput.h"
#include "ReadAheadStream.h"
#include "SplitQueue.h"
#include "StatsTable.h"
#include "SyslogHeader.h"

#include "VekExceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::int64_t SingleReadLimit = 524288; // 512 KiB
constexpr std::int32_t LargeChunk = 1048576;    // 1 MiB
constexpr std::int32_t ChunkGrain = 32768;
const std::string StandardStreamName = "-";
// The names a router that only counts gives its keys.
const std::string CountTemplate = "{domain}";

bool IsLineBreak(char C)
{
    return C == '\r' || C == '\n';
}

// Makes room for ChunkSize more bytes behind the carried remainder (RLength
// bytes at RStart): the remainder moves to the front when the end of the
// buffer is near, and the buffer grows when a line outgrows it.
void MakeRoom(TByteBuffer& Buffer, std::size_t& RStart, std::size_t RLength, std::int32_t ChunkSize)
{
    const std::size_t Needed = RLength + static_cast<std::size_t>(ChunkSize);
    if (RStart + Needed <= Buffer.Size())
        return;
    if (RStart > 0) {
        std::memmove(Buffer.Data(), Buffer.Data() + RStart, RLength);
        RStart = 0;
    }
    if (Needed > Buffer.Size())
        Buffer.Grow(std::max(Needed, 2 * Buffer.Size()));
}

// Where the last line of Text begins, as TStringList would cut it: the line
// after the last break but a break that ends the text (CR LF being one
// break), or 0. LastLength gets that line's length. The first CleanPrefix
// bytes are known to hold no break, so a long line is searched only once.
std::size_t LastLineStart(const char* Text, std::size_t Length, std::size_t CleanPrefix, std::size_t& LastLength)
{
    std::size_t End = Length;
    if (End > 0 && Text[End - 1] == '\n')
        --End;
    else if (End > 0 && Text[End - 1] == '\r')
        --End;
    if (End < Length && Text[End] == '\n' && End > 0 && Text[End - 1] == '\r')
        --End;
    const std::size_t Floor = std::min(CleanPrefix, End);
    // The nearest LF first; a CR is then looked for only behind it.
    std::size_t Start = Floor;
    if (const void* LF = ::memrchr(Text + Floor, '\n', End - Floor))
        Start = static_cast<std::size_t>(static_cast<const char*>(LF) - Text) + 1;
    if (const void* CR = ::memrchr(Text + Start, '\r', End - Start))
        Start = static_cast<std::size_t>(static_cast<const char*>(CR) - Text) + 1;
    if (Start == Floor)
        Start = 0;
    LastLength = End - Start;
    return Start;
}

std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace

TPreprocessLog::TPreprocessLog() = default;

TPreprocessLog::~TPreprocessLog()
{
    ReleaseStreams();
}

// Small inputs are taken in one read of about twice their size, rounded up to
// 32 KiB; anything over 512 KiB in reads of 1 MiB.
std::int32_t TPreprocessLog::ChunkSizeFor(std::int64_t Size)
{
    if (Size < 0 || Size > SingleReadLimit)
        return LargeChunk;
    const std::int64_t Twice = 2 * Size;
    return static_cast<std::int32_t>((Twice + ChunkGrain - 1) / ChunkGrain * ChunkGrain);
}

double TPreprocessLog::ReadShare(std::int64_t Position, std::int64_t Size)
{
    if (Size <= 0)
        return -1.0;
    const double Share = Position > 0 ? 100.0 * static_cast<double>(Position) / static_cast<double>(Size) : 0.0;
    return Share > 100.0 ? 100.0 : Share;
}

void TPreprocessLog::Run(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain)
{
    Run(std::vector<std::string>{InputFile}, OutputFile, Domain);
}

void TPreprocessLog::Run(const std::vector<std::string>& InputFiles, const std::string& Output,
                         const std::string& Domain)
{
    Run(InputFiles, Output, std::vector<std::string>{Domain});
}

void TPreprocessLog::Run(const std::vector<std::string>& InputFiles, const std::string& Output,
                         const std::vector<std::string>& Domains)
{
    Start(InputFiles.empty() ? std::string() : InputFiles.front(), Output, Domains);
    FInputCount = InputFiles.size();
    try {
        // Every input is known to be there before any output is made.
        CheckInputs(InputFiles);
        if (FMergeInputs) {
            OpenMerged(InputFiles); // all at once, before any output
            if (FOnInputsOpen)
                FOnInputsOpen();
            OpenOutput();
            SplitMerged();
        } else {
            if (FOnInputsOpen) {
                OpenInputsAhead(InputFiles);
                FOnInputsOpen();
            }
            OpenOutput();
            for (FInputIndex = 0; FInputIndex < InputFiles.size(); ++FInputIndex)
                SplitInput(InputFiles[FInputIndex]);
        }
        CloseStreams();
    } catch (...) {
        ReleaseStreams();
        throw;
    }
    FElapsedMs = MillisecondsSince(FStartTime);
    // Logs cut short have been split as far as they go and the outputs are
    // in place; the user still has to learn that records are missing.
    if (!FCutShort.empty())
        throw EInputCutShort(FCutShort, NamesInputs());
}

void TPreprocessLog::Run(TStream& Input, bool InputCompressed, std::int64_t InputSize, TStream& Output,
                         const std::string& Domain)
{
    Start(std::string(), std::string(), {Domain});
    FInputCount = 1;
    try {
        FIn = &Input;
        FOut = &Output;
        FInputSize = InputSize;
        FChunkSize = std::max(ChunkSizeFor(InputSize), ChunkGrain);
        if (InputCompressed) {
            const TCompression Kind = SniffCompression(Input);
            FPackedIn = std::make_unique<TCompressedInput>(Input, Kind != TCompression::None ? Kind : TCompression::GZip);
        }
        OpenGivenStreams();
        FInputCutShort.clear();
        ProcessInput();
        CloseInput();
        CloseStreams();
    } catch (...) {
        ReleaseStreams();
        throw;
    }
    FElapsedMs = MillisecondsSince(FStartTime);
    if (!FInputCutShort.empty())
        throw EInputCutShort({{"input", FAnalysedRecords, FInputCutShort}}, false);
}

// Everything a run settles before it touches a file.
void TPreprocessLog::Start(const std::string& InputFile, const std::string& OutputFile,
                           const std::vector<std::string>& Domains)
{
    FStartTime = std::chrono::steady_clock::now();
    FInputFile = InputFile;
    FOutputFile = OutputFile;
    FAnalysedRecords = 0;
    FFoundRecords = 0;
    FRemovedDomains = 0;
    FWrittenFiles = 0;
    FStatistics.Clear();
    FNotSyslogRecords = 0;
    FSawDomainField = false;
    FCutShort.clear();
    // A name no layout has keeps every record as it is.
    const TRecordLayout Layout = !FLogFormat.empty() ? TRecordLayout::ForFormat(FLogFormat)
                               : TRecordLayout::ForProvider(TRecordLayout::IsProvider(FProvider) ? FProvider : "none");
    // A format must give what the run asks of it.
    if (FRemoveDomainInRequest)
        Layout.RequireRequest();
    FFilter = TRecordFilter(Layout, Domains, FMixDomains, FRemoveDomain);
    if (FRemoveDomainInRequest && !Routes())
        FFilter.SetRequestDomains(FRequestDomains);
    if (FOutputMode == TOutputMode::omAppend && StatsFormatFor(FStatsFile) == TStatsFormat::Json)
        throw Exception("Rows cannot be added to a JSON table: " + FStatsFile);
    // A one-domain run counts the domains of the records it keeps through a
    // router that only counts.
    FRouter.reset();
    if (Routes())
        FRouter = std::make_unique<TDomainRouter>(FFilter, FFilterDomain, FMixDomains, FRemoveDomainInRequest,
                                                  FListOnly ? CountTemplate : OutputFile);
    else if (CountsDomains())
        FRouter = std::make_unique<TDomainRouter>(FFilter, FFilterDomain, FMixDomains, false, CountTemplate);
    if (FMergeInputs || (FRouter && FRouter->Template().UsesDate()))
        Layout.RequireTime();
    if (FRouter) {
        if (FRouter->Template().UsesServer() && !FSyslog)
            throw Exception("The output template may hold {server} only for syslog input.");
        FRouter->SetDomainLimit(TDomainLimit(FMaxFiles, FOnNotice));
        FRouter->SetSyslog(FSyslog);
        if (CountsDomains())
            FRouter->SetStatistics(&FStatistics, FListOnly || !FEachDomain);
    }
    // Links follow the outputs of an every-domain run; a run that only
    // counts has none.
    FLinks.reset();
    if (FEachDomain && !FListOnly && !FLinkTemplate.empty()) {
        FLinks = std::make_unique<TOutputLinks>(FLinkTemplate, FRouter->Template());
        FRouter->SetLinks(FLinks.get());
    }
}

// Fails as opening would, without keeping anything open: a FIFO is only
// looked at, since opening it would block or take data meant for the run.
void TPreprocessLog::CheckInputs(const std::vector<std::string>& InputFiles)
{
    FInputIdentities.clear();
    for (const std::string& InputFile : InputFiles) {
        struct stat St {};
        if (FStandardStreams && InputFile == StandardStreamName) {
            if (::fstat(STDIN_FILENO, &St) == 0 && S_ISREG(St.st_mode))
                FInputIdentities.push_back({St.st_dev, St.st_ino});
            continue;
        }
        if (::stat(InputFile.c_str(), &St) == 0 && !S_ISREG(St.st_mode) && !S_ISDIR(St.st_mode)) {
            if (::access(InputFile.c_str(), R_OK) != 0)
                throw EFOpenError(InputFile, SystemErrorText(errno));
            continue;
        }
        const TFileStream Probe(InputFile, TFileMode::fmOpenReadDenyWrite);
        FInputIdentities.push_back(Probe.Identity());
    }
}

// Every input opened now, to be read in turn: FOnInputsOpen may take away
// the rights that opened them. Standard input is open already.
void TPreprocessLog::OpenInputsAhead(const std::vector<std::string>& InputFiles)
{
    FOpenedAhead.clear();
    for (const std::string& InputFile : InputFiles) {
        if (FStandardStreams && InputFile == StandardStreamName)
            FOpenedAhead.emplace_back();
        else
            FOpenedAhead.push_back(std::make_unique<TFileStream>(InputFile, TFileMode::fmOpenReadDenyWrite));
    }
}

// One input, split to its end. Its last line ends with it.
void TPreprocessLog::SplitInput(const std::string& InputFile)
{
    FInputFile = InputFile;
    FInputEnded = false;
    FInputCutShort.clear();
    const std::int64_t RecordsBefore = FAnalysedRecords;
    OpenInput();
    // At least a grain: an empty file, or one that cannot tell its size (/proc).
    FChunkSize = std::max(ChunkSizeFor(FInputSize), ChunkGrain);
    ProcessInput();
    if (!FInputCutShort.empty())
        FCutShort.push_back({InputName(InputFile), FAnalysedRecords - RecordsBefore, FInputCutShort});
    CloseInput();
}

// A pipe, FIFO or device is read to its real end through a read-ahead
// buffer, which also lets the compressed readers look at the first bytes
// and give back the bytes they took past a member's end. Any input is read
// as compressed when its first bytes say so.
void TPreprocessLog::OpenInput()
{
    const bool FromStdin = FStandardStreams && FInputFile == StandardStreamName;
    FInputIsStdin = FromStdin;
    if (FromStdin)
        FInStream = std::make_unique<THandleStream>(STDIN_FILENO, false, "standard input");
    else if (FInputIndex < FOpenedAhead.size() && FOpenedAhead[FInputIndex])
        FInStream = std::move(FOpenedAhead[FInputIndex]);
    else
        FInStream = std::make_unique<TFileStream>(FInputFile, TFileMode::fmOpenReadDenyWrite);
    FIn = FInStream.get();
    FInputSize = FInStream->IsRegularFile() ? FInStream->Size() : -1;
    if (!FInStream->IsRegularFile() || FromStdin) {
        FInPipe = std::make_unique<TReadAheadStream>(*FInStream);
        FIn = FInPipe.get();
    }
    try {
        FPackedIn = TCompressedInput::Open(*FIn, FromStdin ? std::string() : FInputFile);
    } catch (const Exception& E) {
        if (!NamesInputs())
            throw;
        throw Exception(InputName(FInputFile) + ": " + E.Message());
    }
}

// Writing an output must never destroy an input: the same file under
// another name, through a link, or behind a redirected standard stream is
// refused before anything is written.
void TPreprocessLog::OpenOutput()
{
    if (!FStatsFile.empty())
        OpenStatsFile();
    if (FListOnly)
        return;
    if (FEachDomain) {
        TOutputSetOptions Options;
        Options.Mode = FOutputMode;
        Options.Compress = FCompressOutput;
        Options.Zstd = FZstdOutput;
        Options.Level = FCompressionLevel;
        Options.ZstdLevel = FZstdLevel;
        Options.RefuseExisting = FRefuseExisting;
        Options.Inputs = FInputIdentities;
        Options.Table = FStatsFile;
        Options.MaxOpen =
            TOutputSet::DefaultMaxOpen(FCompressOutput || IsGZipName(FOutputFile) || IsZstdName(FOutputFile));
        if (FMerged)
            Options.MaxOpen = MergedMaxOpen(Options.MaxOpen);
        FOutputs = std::make_unique<TOutputSet>(std::move(Options));
        return;
    }
    const bool ToStdout = FStandardStreams && FOutputFile == StandardStreamName;
    const bool FromStdin = FStandardStreams && FInputFile == StandardStreamName;
    const auto IsInput = [this](const TFileIdentity& Identity) {
        return std::find(FInputIdentities.begin(), FInputIdentities.end(), Identity) != FInputIdentities.end();
    };
    if (ToStdout) {
        FStdOut = std::make_unique<THandleStream>(STDOUT_FILENO, false, "standard output");
        if (FStdOut->IsRegularFile() && IsInput(FStdOut->Identity()))
            throw Exception("Input and output are the same file.");
        FOut = FStdOut.get();
    } else {
        TFileIdentity OutputIdentity;
        if (GetFileIdentity(FOutputFile, OutputIdentity) && IsInput(OutputIdentity)) {
            if (FromStdin || FInputCount > 1)
                throw Exception("Input and output are the same file.");
            throw EFCreateError(FOutputFile, InUseText);
        }
        if (FRefuseExisting && IsRegularFile(FOutputFile))
            throw Exception(ExistingFileText(FOutputFile));
        FOutStream = std::make_unique<TStagedFileStream>(FOutputFile, FOutputMode);
        FOut = FOutStream.get();
    }
    CompressOutput();
}

// Compressed output goes through members compressed on every core: for
// large outputs the slowest step.
void TPreprocessLog::CompressOutput()
{
    if (!FCompressOutput)
        return;
    if (FZstdOutput)
        FPackedOut = std::make_unique<TMemberWriter>(*FOut, TCompression::Zstd, FZstdLevel);
    else
        FPackedOut = std::make_unique<TMemberWriter>(*FOut, TCompression::GZip, FCompressionLevel);
    FOut = FPackedOut.get();
}

// The stream-given run: the caller's streams, compressed where asked.
void TPreprocessLog::OpenGivenStreams()
{
    CompressOutput();
}

// Reads the input in chunks. The unfinished last line of a chunk (with the
// break that may follow it) is carried to the front of the next one, in the
// same buffer: new data is read right behind it, and the buffer grows when a
// line outgrows it, so a long line costs time linear in its length.
//
// A compressed input is decompressed a chunk ahead on a second thread:
// decompressing is the slowest step of such a run, and the splitting then
// hides behind it.
void TPreprocessLog::ProcessInput()
{
    if (SplitsInParallel()) {
        ProcessInParallel();
        return;
    }
    std::unique_ptr<TChunkPrefetcher> Prefetcher;
    if (FPackedIn)
        Prefetcher = std::make_unique<TChunkPrefetcher>(
            [this](char* Buffer, std::int32_t Count) { return ReadInput(Buffer, Count); }, FChunkSize);

    TByteBuffer Buffer;
    std::size_t RStart = 0; // the carried remainder: offset, length, and how
    std::size_t RLength = 0; // many of its first bytes are known to hold no break
    std::size_t RClean = 0;
    for (;;) {
        if (FCancelled.load(std::memory_order_relaxed))
            throw EAbort();
        TChunkPrefetcher::TChunk Fetched;
        if (Prefetcher)
            Fetched = Prefetcher->Next();
        TChunkRead Got = Fetched.Result;
        // A prefetched chunk is split where it lies, the carried line put
        // right before it; a line too long for that grows in Buffer.
        const bool InPlace = Prefetcher && RLength <= TChunkPrefetcher::Headroom;
        char* Chunk = nullptr;
        if (InPlace) {
            Chunk = Fetched.Data - RLength;
            if (RLength > 0)
                std::memcpy(Chunk, Buffer.Data() + RStart, RLength);
        } else {
            MakeRoom(Buffer, RStart, RLength, FChunkSize);
            Chunk = Buffer.Data() + RStart;
            if (Prefetcher)
                std::memcpy(Chunk + RLength, Fetched.Data, static_cast<std::size_t>(Got.Count));
            else
                Got = ReadInput(Chunk + RLength, FChunkSize);
        }
        const std::size_t ChunkLength = RLength + static_cast<std::size_t>(Got.Count);
        std::size_t Carry = 0;
        ProcessChunk(Chunk, ChunkLength, RClean, Carry);
        WriteLines();
        RClean = Carry < ChunkLength ? FLastLineLength : 0;
        RLength = ChunkLength - Carry;
        if (InPlace) { // keep the unfinished line before the chunk goes back
            Buffer.Grow(RLength);
            if (RLength > 0)
                std::memcpy(Buffer.Data(), Chunk + Carry, RLength);
            RStart = 0;
        } else {
            RStart += Carry;
        }
        if (Prefetcher)
            Prefetcher->Release();
        if (FOnProgress)
            FOnProgress(Got.Position, FInputSize);
        if (Got.Ended)
            break;
    }

    ProcessLastLine(Buffer.Data() + RStart, RLength);
}

// Whether the one-domain filter looks for the domain over whole chunks
// (TDomainSieve) before it cuts them into lines.
bool TPreprocessLog::Sifts() const
{
    // Syslog input: every line is looked at, to count those that are not syslog.
    return !Routes() && FFilterDomain && !FSyslog && FFilter.Sieve().Active();
}

// Cuts Text into Lines and returns how many lines it has; when the filter
// sifts, only the lines that may be kept are cut.
std::size_t TPreprocessLog::CutLines(TStringList& Lines, char* Text, std::size_t Length, std::size_t CleanPrefix) const
{
    if (Sifts())
        return FFilter.Sieve().CutLines(Lines, Text, Length);
    Lines.SetText(Text, Length, CleanPrefix);
    return Lines.Count();
}

// Plain input is split on two threads: the splitting of a chunk needs
// nothing from the next once its last line is known. So is compressed input
// in the every-domain mode, where routing the records costs about as much as
// decompressing them, or more: this thread decompresses, and the chunks are
// routed on both.
bool TPreprocessLog::SplitsInParallel() const
{
    return FSplitThreads > 1 && (!FPackedIn || Routes());
}

// As ProcessInput, but each chunk is cut at its last line on reading and
// queued, and its whole lines are split on the helper thread or on this one
// (TSplitQueue) while this thread reads on. The unfinished last line moves to
// the front of the next slot's buffer, so a chunk being split is never
// written to. A chunk without a whole line is not queued: its line keeps
// growing in place, so a long line still costs time linear in its length.
// Only this thread reads the input and writes the output, chunk by chunk in
// the order of the input; an input of one chunk starts no thread.
// What the parallel loop keeps from one input to the next, so that many
// inputs cost no more than one log of their size: the slots with their
// buffers, the helper thread, and the arenas the outputs write from.
struct TPreprocessLog::TParallelState {
    static constexpr std::size_t SlotCount = 4;
    TChunkSlot Slots[SlotCount];
    std::unique_ptr<TSplitQueue> Queue; // after Slots: done with them before they go
    // The outputs write the routed records from the chunks' arenas, of
    // several chunks at once (every-domain mode); last, so that what the
    // outputs hold is forgotten first on a failure.
    std::unique_ptr<THeldArenas> Held;
    std::uint64_t Generation = 0; // of the chunks, counted
};

void TPreprocessLog::ProcessInParallel()
{
    if (!FParallel) {
        FParallel = std::make_unique<TParallelState>();
        if (FOutputs)
            FParallel->Held = std::make_unique<THeldArenas>(*FOutputs, THeldArenas::DefaultBound);
    }
    constexpr std::size_t SlotCount = TParallelState::SlotCount;
    TChunkSlot* const Slots = FParallel->Slots;
    std::unique_ptr<TSplitQueue>& Queue = FParallel->Queue;
    THeldArenas* const Held = FParallel->Held.get();
    std::uint64_t& Generation = FParallel->Generation;
    std::size_t Current = 0;            // the slot read into
    std::size_t Oldest = 0;             // the first of the chunks queued and not written
    std::size_t Queued = 0;
    const auto WriteOldest = [&] {
        Queue->Finish(Oldest);
        WriteChunk(Slots[Oldest].Work, Held);
        Oldest = (Oldest + 1) % SlotCount;
        --Queued;
    };
    std::size_t RStart = 0; // the carried remainder in the current slot
    std::size_t RLength = 0;
    std::size_t RClean = 0;
    for (;;) {
        if (FCancelled.load(std::memory_order_relaxed))
            throw EAbort();
        TByteBuffer& Buffer = Slots[Current].Buffer;
        MakeRoom(Buffer, RStart, RLength, FChunkSize);
        char* const Chunk = Buffer.Data() + RStart;
        TChunkRead Got;
        try {
            Got = ReadInput(Chunk + RLength, FChunkSize);
        } catch (...) {
            // The chunks read before are split and written first, as a run
            // on one thread would have done before it read on: the counters
            // and progress of a failed run are the same on both.
            while (Queued > 0)
                WriteOldest();
            throw;
        }
        const std::size_t ChunkLength = RLength + static_cast<std::size_t>(Got.Count);
        std::size_t LastLength = 0;
        const std::size_t Carry = LastLineStart(Chunk, ChunkLength, RClean, LastLength);
        TChunkWork& Work = Slots[Current].Work;
        Work.Generation = ++Generation;
        Work.Text = Chunk;
        Work.Length = Carry;
        Work.CleanPrefix = RClean;
        Work.Position = Got.Position;
        RClean = Carry < ChunkLength ? LastLength : 0;
        RLength = ChunkLength - Carry;

        if (Carry == 0 || Got.Ended) { // no whole line, or the last chunk: split here
            while (Queued > 0)
                WriteOldest();
            ProcessChunk(Work);
            WriteChunk(Work, Held);
            RStart += Carry;
            if (Got.Ended)
                break;
            continue;
        }
        if (!Queue)
            Queue = std::make_unique<TSplitQueue>(SlotCount, [this, Slots](std::size_t Slot) {
                ProcessChunk(Slots[Slot].Work);
            });
        Queue->Queue(Current);
        ++Queued;
        const std::size_t Next = (Current + 1) % SlotCount;
        if (Queued == SlotCount)
            WriteOldest(); // frees Next
        Slots[Next].Buffer.Grow(RLength + static_cast<std::size_t>(FChunkSize));
        std::memcpy(Slots[Next].Buffer.Data(), Chunk + Carry, RLength);
        Current = Next;
        RStart = 0;
    }

    if (Held)
        Held->Release();
    ProcessLastLine(Slots[Current].Buffer.Data() + RStart, RLength);
}

// How the messages of a run name an input.
std::string TPreprocessLog::InputName(const std::string& InputFile) const
{
    return FStandardStreams && InputFile == StandardStreamName ? "standard input" : InputFile;
}

// Reads as ReadText does; a failure names the input where the run names its
// inputs. A failure of writing names the output, not the input.
TChunkRead TPreprocessLog::ReadInput(char* Buffer, std::int32_t Count)
{
    try {
        return ReadText(Buffer, Count);
    } catch (const Exception& E) {
        if (!NamesInputs() || FMerged) // the merged input names its inputs itself
            throw;
        throw Exception(InputName(FInputFile) + ": " + E.Message());
    }
}

// Fills Buffer with up to Count bytes of log text; a short count means the
// input has ended. With compressed input this runs on the prefetching
// thread, if there is one, which alone touches the input streams until the
// end of the input.
TChunkRead TPreprocessLog::ReadText(char* Buffer, std::int32_t Count)
{
    std::int32_t Total = 0;
    if (FPackedIn) {
        // Every member of the file, one after another (appended logs,
        // parallel compressors), joined into one text.
        Total = FPackedIn->Read(Buffer, Count);
        FInputEnded = FPackedIn->Ended();
        if (FInputEnded)
            FInputCutShort = FPackedIn->StopReason(); // empty unless it stopped inside a member
    } else {
        Total = FIn->Read(Buffer, Count);
        FInputEnded = Total < Count;
    }
    std::int64_t Position = -1;
    if (FOnProgress) {
        try {
            Position = FIn->Position();
        } catch (const Exception&) {
            // a pipe has no position
        }
    }
    return {Total, FInputEnded || Total == 0, Position};
}

// Cuts a chunk into lines and filters (every-domain mode: routes) every
// line but the last, which may be the first part of a line that the next
// chunk completes. Kept lines stay in FLines; Carry is set to the offset of
// the last line.
void TPreprocessLog::ProcessChunk(char* Chunk, std::size_t Length, std::size_t CleanPrefix, std::size_t& Carry)
{
    std::size_t LastLength = 0;
    Carry = LastLineStart(Chunk, Length, CleanPrefix, LastLength);
    FLastLineLength = LastLength;
    FAnalysedRecords += static_cast<std::int64_t>(CutLines(FLines, Chunk, Carry, CleanPrefix));
    if (Routes())
        RouteLines(FLines.Count());
    else
        FFoundRecords += static_cast<std::int64_t>(
            FilterAndCount(FLines, FLines.Count(), FRemovedDomains, FNotSyslogRecords, FRouted));
    ProbeDomainFields(Chunk, Carry);
}

// Every-domain mode on the job's thread: the first Count lines of FLines
// routed, counted and written.
void TPreprocessLog::RouteLines(std::size_t Count)
{
    FRouter->RouteRecords(FLines, Count, FRouted);
    FLines.Clear();
    FFoundRecords += FRouted.Found;
    FRemovedDomains += FRouted.Removed;
    FNotSyslogRecords += FRouted.NotSyslog;
    FSawDomainField |= FRouted.NamedDomain;
    if (FOutputs)
        FRouter->WriteRouted(FRouted, *FOutputs);
    else
        FRouter->CountRouted(FRouted);
}

// FilterLines on the job's thread, with a one-domain run's statistics
// counted in Counted and added to the rows. (A one-domain run has a router
// only when it counts.)
std::size_t TPreprocessLog::FilterAndCount(TStringList& Lines, std::size_t Count, std::int64_t& Removed,
                                           std::int64_t& NotSyslog, TRoutedChunk& Counted)
{
    const std::size_t Kept = FilterLines(Lines, Count, Removed, NotSyslog, FRouter ? &Counted : nullptr);
    if (FRouter)
        FRouter->CountRouted(Counted);
    return Kept;
}

// Filters the first Count lines of Lines and keeps the kept ones; returns
// how many. Kept lines move up over dropped ones. Empty lines are dropped
// whether or not a filter runs; a line that only the request rewriting
// empties stays. Syslog input: a record is the message behind the header,
// and a line that is not syslog is dropped and counted in NotSyslog. With
// Counted, each kept record is counted under its domain in Counted's keys,
// read before the record loses anything.
std::size_t TPreprocessLog::FilterLines(TStringList& Lines, std::size_t Count, std::int64_t& Removed,
                                        std::int64_t& NotSyslog, TRoutedChunk* Counted) const
{
    unsigned CountWant = 0;
    bool SizeField = false;
    if (Counted) {
        FRouter->BeginChunk(*Counted);
        CountWant = FRouter->CountWant();
        SizeField = (CountWant & TRecordLayout::wSize) != 0;
    }
    std::size_t Kept = 0;
    for (std::size_t I = 0; I < Count; ++I) {
        TByteSpan& Line = Lines[Kept];
        Line = Lines[I];
        if (FSyslog && !Line.Empty()) {
            TSyslogHeader Header;
            if (!ReadSyslogHeader(Line.View(), Header)) {
                ++NotSyslog;
                continue;
            }
            Line.Data += Header.MessageStart;
            Line.Length -= Header.MessageStart;
        }
        TDomainField F;
        std::size_t Key = 0;
        TStatsSample Sample;
        if (Counted) {
            const bool Selected = FFilter.Select(Line.View(), F, CountWant);
            if (FFilterDomain && !Selected)
                continue;
            Key = FRouter->CountKey(F, *Counted);
            Sample = ReadSample(Line.View(), F, SizeField, Counted->Stamps);
            if (FFilterDomain)
                FFilter.RemoveColumn(Line, F);
        } else if (FFilterDomain && !FFilter.Filter(Line, F)) {
            continue;
        }
        if (Line.Empty())
            continue;
        if (Counted)
            Counted->Counts[Key].Add(Sample);
        if (FRemoveDomainInRequest && FFilter.StripRequestDomain(Line, FFilterDomain ? &F : nullptr))
            ++Removed;
        ++Kept;
    }
    Lines.Truncate(Kept);
    return Kept;
}

// The whole lines of a chunk of plain input, cut, filtered and written out
// as text (every-domain mode: routed) on whichever thread runs it; it
// touches nothing but Work.
void TPreprocessLog::ProcessChunk(TChunkWork& Work) const
{
    Work.Analysed = static_cast<std::int64_t>(
        Work.LinesCut ? Work.Lines.Count() : CutLines(Work.Lines, Work.Text, Work.Length, Work.CleanPrefix));
    if (Routes()) {
        FRouter->RouteRecords(Work.Lines, Work.Lines.Count(), Work.Routed);
        Work.Found = Work.Routed.Found;
        Work.Removed = Work.Routed.Removed;
        Work.NotSyslog = Work.Routed.NotSyslog;
        Work.OutputLength = 0;
        return;
    }
    Work.Removed = 0;
    Work.NotSyslog = 0;
    Work.Found = static_cast<std::int64_t>(FilterLines(Work.Lines, Work.Lines.Count(), Work.Removed, Work.NotSyslog,
                                                       FRouter ? &Work.Routed : nullptr));
    Work.OutputLength = Work.Lines.TextLength();
    Work.Output.Grow(Work.OutputLength);
    Work.Lines.WriteText(Work.Output.Data());
}

// On the job's thread, in the order of the input: a split chunk's counts,
// its kept records in one write, and the progress after it.
void TPreprocessLog::WriteChunk(TChunkWork& Work, THeldArenas* Held)
{
    // Nothing more leaves after a cancel, as if the chunk were never read.
    if (FCancelled.load(std::memory_order_relaxed))
        throw EAbort();
    FAnalysedRecords += Work.Analysed;
    FFoundRecords += Work.Found;
    FRemovedDomains += Work.Removed;
    FNotSyslogRecords += Work.NotSyslog;
    if (Routes())
        FSawDomainField |= Work.Routed.NamedDomain;
    ProbeDomainFields(Work.Text, Work.Length);
    if (FOutputs && Held) {
        FRouter->WriteRouted(Work.Routed, *FOutputs, Work.Generation);
        Held->HandOver(Work.Routed.Arena, Work.Generation);
    } else if (FOutputs) {
        FRouter->WriteRouted(Work.Routed, *FOutputs);
    } else if (FRouter) { // counted only: --list, or a one-domain run's statistics
        FRouter->CountRouted(Work.Routed);
    }
    if (Work.OutputLength > 0)
        FOut->WriteBuffer(Work.Output.Data(), Work.OutputLength);
    if (FOnProgress)
        FOnProgress(Work.Position, FInputSize);
}

// What is left when the input ends: its last line, unless the input ended
// with a line break (Line then holds only break bytes, or nothing).
void TPreprocessLog::ProcessLastLine(char* Line, std::size_t Length)
{
    while (Length > 0 && IsLineBreak(Line[Length - 1]))
        --Length;
    if (Length == 0)
        return;
    ++FAnalysedRecords;
    FLines.SetSingle({Line, Length});
    if (Routes()) {
        RouteLines(1);
    } else {
        FFoundRecords +=
            static_cast<std::int64_t>(FilterAndCount(FLines, 1, FRemovedDomains, FNotSyslogRecords, FRouted));
        WriteLines();
    }
    ProbeDomainFields(Line, Length);
}

// While a run has kept nothing, the records it reads are looked into for a
// domain field that could name a file where the layout puts it, until one
// is found: a run that finds nothing can then tell a wrong layout from a
// domain that is not in the log. A run that has kept nothing has edited
// nothing, so the text is as it was read.
void TPreprocessLog::ProbeDomainFields(const char* Text, std::size_t Length)
{
    if (FSawDomainField || FFoundRecords > 0 || !FFilter.Layout().Filters())
        return;
    const char* const End = Text + Length;
    for (const char* Line = Text; Line < End && !FSawDomainField;) {
        const char* Break = Line;
        while (Break < End && !IsLineBreak(*Break))
            ++Break;
        std::string_view Record(Line, static_cast<std::size_t>(Break - Line));
        TSyslogHeader Header;
        if (FSyslog) // the record is the message; a line that is not syslog holds none
            Record = ReadSyslogHeader(Record, Header) ? Record.substr(Header.MessageStart) : std::string_view();
        if (!Record.empty()) {
            const TDomainField F = FFilter.Layout().Locate(Record);
            // A name, not an address: a client's IP where the layout
            // expects the host says as much as a quoted referrer.
            const auto IsLetter = [](char C) { return (C | 0x20) >= 'a' && (C | 0x20) <= 'z'; };
            FSawDomainField =
                F.Found && IsSafeNamePart(F.Field) && std::any_of(F.Field.begin(), F.Field.end(), IsLetter);
        }
        Line = Break + 1;
    }
}

// Every kept line with CR LF, in one write.
void TPreprocessLog::WriteLines()
{
    const std::size_t Size = FLines.TextLength();
    if (Size == 0)
        return;
    FOutputBuffer.Grow(Size);
    FLines.WriteText(FOutputBuffer.Data());
    FOut->WriteBuffer(FOutputBuffer.Data(), Size);
}

void TPreprocessLog::CloseInput()
{
    if (FPackedIn) {
        FPackedIn->Close();
        FPackedIn.reset();
    }
    FInPipe.reset();
    FInStream.reset();
    FIn = nullptr;
}

// The normal end of a run: outputs are finished and put in place. Finishing
// a compressed member can still fail; the caller then releases what is left.
void TPreprocessLog::CloseStreams()
{
    FParallel.reset();
    if (FStatsOut) // before any output is in place: a failure leaves every file as it was
        WriteStatistics();
    if (FPackedOut) {
        FPackedOut->Close(); // the last member and those still being compressed
        FPackedOut.reset();
    }
    if (FOutStream)
        FOutStream->Commit();
    FOutStream.reset();
    FStdOut.reset();
    if (FOutputs) {
        // A link's place that holds something else fails the run before
        // any output is put in place; the links follow the outputs.
        if (FLinks)
            FLinks->CheckAll();
        FOutputs->CommitAll();
        FWrittenFiles = static_cast<std::int64_t>(FOutputs->WrittenCount());
        FOutputs.reset();
        if (FLinks)
            FLinks->PlaceAll();
    }
    if (FStatsOut) {
        FStatsOut->Commit();
        FStatsOut.reset();
    }
    FOut = nullptr;
}

// The table's file, made before the run reads: it must not be an input,
// nor the output under another name (the every-domain mode checks each
// output as it is made).
void TPreprocessLog::OpenStatsFile()
{
    TFileIdentity Identity;
    const bool Exists = GetFileIdentity(FStatsFile, Identity);
    if (Exists && std::find(FInputIdentities.begin(), FInputIdentities.end(), Identity) != FInputIdentities.end())
        throw Exception("Input and output are the same file.");
    if (!FListOnly && !FEachDomain) {
        if (FStandardStreams && FOutputFile == StandardStreamName) {
            THandleStream StdOut(STDOUT_FILENO);
            if (Exists && StdOut.IsRegularFile() && StdOut.Identity() == Identity)
                throw Exception(TableIsOutputText("standard output"));
        } else if (SamePlace(FStatsFile, FOutputFile)) {
            throw Exception(TableIsOutputText(FOutputFile));
        }
    }
    if (FRefuseExisting && IsRegularFile(FStatsFile))
        throw Exception(ExistingFileText(FStatsFile));
    FStatsOut = std::make_unique<TStagedFileStream>(FStatsFile, FOutputMode);
}

// The table, in the form its file's name asks for; rows added to a table
// that has its header already come without one.
void TPreprocessLog::WriteStatistics()
{
    const bool Header = FOutputMode != TOutputMode::omAppend || FStatsOut->Size() == 0;
    WriteStatsTable(FStatistics, StatsFormatFor(FStatsFile), Header,
                    [this](std::string_view Piece) { FStatsOut->WriteBuffer(Piece.data(), Piece.size()); });
}

// After a failure: lets go of every stream without writing anything more.
void TPreprocessLog::ReleaseStreams() noexcept
{
    FPackedIn.reset();
    FPackedOut.reset();
    FMerged.reset();
    FInPipe.reset();
    FInStream.reset();
    FOpenedAhead.clear();
    FOutStream.reset(); // removes an uncompleted output
    FStatsOut.reset();
    FStdOut.reset();
    FParallel.reset(); // forgets what the outputs hold of its arenas
    FOutputs.reset(); // removes every uncompleted output
    FIn = nullptr;
    FOut = nullptr;
}
