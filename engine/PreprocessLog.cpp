#include "PreprocessLog.h"

#include "ChunkPrefetcher.h"
#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "GZipStreams.h"

#include "VekExceptions.h"

#include <cstring>

namespace {

constexpr std::int64_t SingleReadLimit = 524288; // 512 KiB
constexpr std::int32_t LargeChunk = 1048576;    // 1 MiB
constexpr std::int32_t ChunkGrain = 32768;
constexpr std::int32_t GZipBufferSize = 32768;
const char* const CommentLineBreak = "\r\n";

bool IsLineBreak(char C)
{
    return C == '\r' || C == '\n';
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

bool TPreprocessLog::IsGZipName(const std::string& FileName)
{
    return FileName.size() >= 3 && FileName.compare(FileName.size() - 3, 3, ".gz") == 0;
}

void TPreprocessLog::Run(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain)
{
    Start(InputFile, OutputFile, Domain);
    try {
        OpenStreams();
        Execute();
    } catch (...) {
        ReleaseStreams();
        throw;
    }
}

void TPreprocessLog::Run(TStream& Input, bool InputGZipped, std::int64_t InputSize, TStream& Output,
                         const std::string& Domain)
{
    Start(std::string(), std::string(), Domain);
    FInputGZipped = InputGZipped;
    try {
        FIn = &Input;
        FOut = &Output;
        FInputSize = InputSize;
        FChunkSize = ChunkSizeFor(InputSize);
        OpenGZipStreams();
        Execute();
    } catch (...) {
        ReleaseStreams();
        throw;
    }
}

// Reads, filters and writes everything, then closes the streams. A gzip log
// that was cut short has been split as far as it goes and its output is
// complete; the user still has to learn that records are missing.
void TPreprocessLog::Execute()
{
    ProcessInput();
    CloseStreams();
    FElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStartTime).count();
    if (FInputTruncated)
        throw EGZipError("unexpected end of gzip stream");
}

// Everything a run settles before it touches a file.
void TPreprocessLog::Start(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain)
{
    FStartTime = std::chrono::steady_clock::now();
    FInputFile = InputFile;
    FInputGZipped = IsGZipName(FInputFile);
    FOutputFile = OutputFile;
    FAnalysedRecords = 0;
    FFoundRecords = 0;
    FRemovedDomains = 0;
    if (FFilterDomain)
        PrepareDomainPatterns(Domain);
    if (FRemoveDomainInRequest)
        NormalizeRequestDomain();
}

void TPreprocessLog::OpenStreams()
{
    // The input is opened first, so a missing input creates no output.
    FInStream = std::make_unique<TFileStream>(FInputFile, TFileMode::fmOpenReadDenyWrite);
    // Creating the output empties it; when it is the input under another name
    // (or a link to it) that would destroy the log, so it is refused here.
    TFileIdentity OutputIdentity;
    if (GetFileIdentity(FOutputFile, OutputIdentity) && OutputIdentity == FInStream->Identity())
        throw EFCreateError(FOutputFile, "The file is being used by another process.");
    FOutStream = std::make_unique<TFileStream>(FOutputFile, TFileMode::fmCreate);
    FIn = FInStream.get();
    FOut = FOutStream.get();
    FInputSize = FInStream->Size();
    FChunkSize = ChunkSizeFor(FInputSize);
    OpenGZipStreams();
}

// A gzip reader checks the header at once, so a log that is not gzip fails
// here, after the output was created and before anything was written to it.
void TPreprocessLog::OpenGZipStreams()
{
    if (FInputGZipped)
        FGZipIn = std::make_unique<TGZipReader>(*FIn, GZipBufferSize, CommentLineBreak);
    if (FCompressOutput) // deflated on every core: for large outputs the slowest step
        FGZipOut = std::make_unique<TGZipWriter>(*FOut, FCompressionLevel, TGZipDeflate::Workers);
    FOut = FGZipOut ? static_cast<TStream*>(FGZipOut.get()) : FOut;
}

// Reads the input in chunks. The unfinished last line of a chunk (with the
// break that may follow it) is carried to the front of the next one, in the
// same buffer: new data is read right behind it, and the buffer grows when a
// line outgrows it, so a long line costs time linear in its length.
//
// A gzip input is inflated a chunk ahead on a second thread: inflating is
// the slowest step of such a run, and the splitting then hides behind it.
void TPreprocessLog::ProcessInput()
{
    std::unique_ptr<TChunkPrefetcher> Prefetcher;
    if (FInputGZipped)
        Prefetcher = std::make_unique<TChunkPrefetcher>(
            [this](char* Buffer, std::int32_t Count) { return ReadInput(Buffer, Count); }, FChunkSize);

    TByteBuffer Buffer;
    std::size_t RStart = 0; // the carried remainder: offset, length, and how
    std::size_t RLength = 0; // many of its first bytes are known to hold no break
    std::size_t RClean = 0;
    for (;;) {
        const std::size_t Needed = RLength + static_cast<std::size_t>(FChunkSize);
        if (RStart + Needed > Buffer.Size()) {
            if (RStart > 0) {
                std::memmove(Buffer.Data(), Buffer.Data() + RStart, RLength);
                RStart = 0;
            }
            if (Needed > Buffer.Size())
                Buffer.Grow(std::max(Needed, 2 * Buffer.Size()));
        }
        char* const Chunk = Buffer.Data() + RStart;
        const TChunkRead Got = Prefetcher ? Prefetcher->Read(Chunk + RLength) : ReadInput(Chunk + RLength, FChunkSize);
        const std::size_t ChunkLength = RLength + static_cast<std::size_t>(Got.Count);
        std::size_t Carry = 0;
        ProcessChunk(Chunk, ChunkLength, RClean, Carry);
        WriteLines();
        RClean = Carry < ChunkLength ? FLastLineLength : 0;
        RStart += Carry;
        RLength = ChunkLength - Carry;
        if (FOnProgress)
            FOnProgress(Got.Position, FInputSize);
        if (Got.Ended)
            break;
    }

    // The last line, if the input did not end with a line break.
    std::size_t LastLength = RLength;
    while (LastLength > 0 && IsLineBreak(Buffer.Data()[RStart + LastLength - 1]))
        --LastLength;
    if (LastLength > 0)
        ProcessLastLine(Buffer.Data() + RStart, LastLength);
}

// Fills Buffer with up to Count bytes of log text; a short count means the
// input has ended. With gzip input this runs on the prefetching thread, which
// alone touches the input streams until the end of the input.
TChunkRead TPreprocessLog::ReadInput(char* Buffer, std::int32_t Count)
{
    std::int32_t Total = 0;
    if (!FInputGZipped) {
        Total = FIn->Read(Buffer, Count);
        FInputEnded = Total < Count;
    }
    // A gzip file may hold several members one after another (appended logs,
    // parallel compressors); their contents join into one text.
    while (FInputGZipped && Total < Count && !FInputEnded) {
        const std::int32_t N = FGZipIn->Read(Buffer + Total, Count - Total);
        Total += N;
        if (FGZipIn->EndOfStream()) {
            FGZipIn->Close(); // the input now stands right after the trailer
            if (NextMemberFollows())
                FGZipIn = std::make_unique<TGZipReader>(*FIn, GZipBufferSize, CommentLineBreak);
            else
                FInputEnded = true; // nothing, or bytes that are no member: the end
        } else if (N == 0) {
            FInputEnded = true; // the compressed data stops inside a member
            FInputTruncated = true;
        }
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

// Whether the next bytes of the input begin a gzip member; if so they are
// left to be read by its reader.
bool TPreprocessLog::NextMemberFollows()
{
    unsigned char Magic[2];
    const std::int32_t N = FIn->Read(Magic, 2);
    if (N != 2 || Magic[0] != 0x1F || Magic[1] != 0x8B)
        return false;
    FIn->Seek(-2, TSeekOrigin::soCurrent);
    return true;
}

// Cuts a chunk into lines and filters every line but the last, which may be
// the first part of a line that the next chunk completes. Kept lines stay in
// FLines; Carry is set to the offset of the last line.
void TPreprocessLog::ProcessChunk(char* Chunk, std::size_t Length, std::size_t CleanPrefix, std::size_t& Carry)
{
    FLines.SetText(Chunk, Length, CleanPrefix);
    const std::size_t Count = FLines.Count();
    if (Count == 0) {
        Carry = Length;
        return;
    }
    const std::size_t Last = Count - 1;
    FAnalysedRecords += static_cast<std::int64_t>(Last);

    // Kept lines move up over dropped ones. Empty lines are dropped whether or
    // not a filter runs; a line that only the request rewriting empties stays.
    std::size_t Kept = 0;
    for (std::size_t I = 0; I < Last; ++I) {
        FLines[Kept] = FLines[I];
        if (FFilterDomain)
            FLines[Kept] = FilterRecord(Kept);
        if (FLines[Kept].Empty())
            continue;
        if (FRemoveDomainInRequest)
            FLines[Kept] = StripRequestDomain(Kept);
        ++Kept;
    }
    FFoundRecords += static_cast<std::int64_t>(Kept);

    Carry = static_cast<std::size_t>(FLines[Last].Data - Chunk);
    FLastLineLength = FLines[Last].Length;
    FLines.Truncate(Kept);
}

void TPreprocessLog::ProcessLastLine(char* Line, std::size_t Length)
{
    ++FAnalysedRecords;
    FLines.SetSingle({Line, Length});
    if (FFilterDomain)
        FLines[0] = FilterRecord(0);
    if (FLines[0].Empty())
        return;
    if (FRemoveDomainInRequest)
        FLines[0] = StripRequestDomain(0);
    ++FFoundRecords;
    WriteLines();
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

// The normal end of a run. Finishing a gzip member can still fail; the
// caller then releases what is left.
void TPreprocessLog::CloseStreams()
{
    if (FGZipIn) {
        FGZipIn->Close();
        FGZipIn.reset();
    }
    if (FGZipOut) {
        FGZipOut->Close(); // the rest of the deflate data and the trailer
        FGZipOut.reset();
    }
    FInStream.reset();
    FOutStream.reset();
    FIn = nullptr;
    FOut = nullptr;
}

// After a failure: lets go of every stream without writing anything more.
void TPreprocessLog::ReleaseStreams() noexcept
{
    FGZipIn.reset();
    FGZipOut.reset();
    FInStream.reset();
    FOutStream.reset();
    FIn = nullptr;
    FOut = nullptr;
}
