// One split run: copies the records of one domain out of a shared-hosting
// access log into a new log.
//
// Usage: create a job, set its options, call Run once, read the counters.
#pragma once

#include "ByteBuffer.h"
#include "ByteString.h"
#include "DomainRouting.h"
#include "DomainStats.h"
#include "FileSystem.h"
#include "InputCutShort.h"
#include "OutputSet.h"
#include "OutputTemplate.h"
#include "RecordFilters.h"
#include "StagedFileStream.h"
#include "StringList.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;
class THandleStream;
class TFileStream;
class TReadAheadStream;
class TCompressedInput;
class TMemberWriter;
class TMergedInput;
class THeldArenas;
struct TChunkRead;

// Called after each chunk, on the thread that called Run: how far into the
// input the job has read and the input's size, in bytes of the input as
// stored (compressed for compressed input). Either is -1 where the input
// cannot tell. The callback must not touch the input stream: with
// compressed input a second thread of the job is reading it.
using TProgressEvent = std::function<void(std::int64_t Position, std::int64_t Size)>;

class TPreprocessLog {
public:
    TPreprocessLog();
    ~TPreprocessLog();
    TPreprocessLog(const TPreprocessLog&) = delete;
    TPreprocessLog& operator=(const TPreprocessLog&) = delete;
    friend class TLiveSplit; // filters and routes the records of a live run

    // Opens InputFile, creates OutputFile and splits. The input is read as
    // gzip, zstd, xz or bzip2 when its first bytes say so; a name ending in
    // ".gz", ".zst", ".xz" or ".bz2" must hold that kind. The output is
    // written under a temporary name and put in place only when the run
    // succeeds. An input cut short (its compressed data ends inside a
    // member) still gives complete outputs, put in place, and then
    // EInputCutShort. Failures leave as other exceptions (damaged data among
    // them); every stream the job opened is closed by then, and every output
    // is as it was.
    void Run(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain);

    // Several inputs read in order as one log; each is cut into lines on its
    // own, so its last line ends with it. An input cut short is split as
    // far as it decodes and the run goes on; at the end, with the outputs in
    // place, EInputCutShort tells which and why. With more than one input
    // (or with FNameInputs) a failure of reading an input names it. With
    // FEachDomain, Output is the template of the output names.
    void Run(const std::vector<std::string>& InputFiles, const std::string& Output, const std::string& Domain);
    // The same for several domains: a record is kept when its domain
    // matches any of them.
    void Run(const std::vector<std::string>& InputFiles, const std::string& Output,
             const std::vector<std::string>& Domains);

    // The same over streams the caller opened and keeps. InputSize chooses
    // the chunk size as a file's size does; pass -1 when it is unknown. A
    // compressed Input is of the kind its first bytes show, gzip when they
    // show none; it must be able to seek back over bytes it has just
    // delivered (a file, a memory stream, or a TReadAheadStream over a pipe).
    void Run(TStream& Input, bool InputCompressed, std::int64_t InputSize, TStream& Output,
             const std::string& Domain);

    // Options, set between construction and Run.
    std::string FProvider = "1und1";       // "1und1", "hosteurope", "vhost" or "none"
    std::string FLogFormat;                // if set: a log format or preset in place of FProvider
    // Domains to strip from request targets: a target loses the first it holds.
    std::vector<std::string> FRequestDomains;
    bool FFilterDomain = false;            // keep only the records of the domain
    bool FMixDomains = true;               // accept the www. twin too
    bool FRemoveDomain = true;             // delete the domain column of kept records
    bool FCompressOutput = false;          // write the output as gzip (zstd with FZstdOutput)
    std::int32_t FCompressionLevel = 6;    // its deflate level, 1 to 9
    bool FZstdOutput = false;              // compressed output as zstd frames, not gzip members
    std::int32_t FZstdLevel = 3;           // their zstd level, 1 to 19
    bool FRemoveDomainInRequest = false;   // strip the domain from request targets
    TOutputMode FOutputMode = TOutputMode::omReplace;
    bool FStandardStreams = false;         // "-" names standard input or output
    bool FEachDomain = false;              // every domain to its own output
    bool FRefuseExisting = false;          // an existing output (not a device) is an error
    bool FMergeInputs = false;             // inputs interleaved by their records' time stamps
    bool FSyslog = false;                  // each line a syslog line whose message is the record
    std::string FLinkTemplate;             // every-domain: links to the outputs written last (OutputLinks.h)
    bool FNameInputs = false;              // a failure of reading names the input even when it is the only one
    // Statistics: the records, bytes and time span of each domain, as the
    // every-domain mode names them, in FStatistics. FListOnly counts every
    // domain (the domain filter first) and writes no output at all; Output
    // is then not used. FStatsFile, if set, receives the table (CSV, or
    // JSON for a ".json" name), written as the outputs are: in place only
    // when the run succeeds; FOutputMode omAppend adds rows to a CSV table.
    bool FCountDomains = false;
    bool FListOnly = false;
    std::string FStatsFile;
    TProgressEvent FOnProgress;            // optional
    std::size_t FMaxFiles = 10000;         // every-domain: domains with outputs of their own
    std::function<void(const std::string&)> FOnNotice; // a note on the way (optional), on the job's thread
    // Called once every input is open, before the first record is read
    // and before any output is made (optional): the command line gives up
    // root's rights there. The inputs are then opened all at once.
    std::function<void()> FOnInputsOpen;
    // Threads that split plain input: with 2 a helper thread splits chunks
    // beside the calling thread, 1 keeps the whole run on the calling
    // thread. Both give the same bytes, counts and reports.
    int FSplitThreads = 2;

    // Results, read after Run.
    std::int64_t FAnalysedRecords = 0;     // lines examined
    std::int64_t FFoundRecords = 0;        // lines written
    std::int64_t FRemovedDomains = 0;      // lines whose request target lost the domain
    std::int64_t FElapsedMs = 0;           // duration of the run
    std::int64_t FWrittenFiles = 0;        // every-domain: outputs written
    std::int64_t FNotSyslogRecords = 0;    // with FSyslog: lines that are not syslog
    // Whether some record held a domain field where the layout puts it: a
    // name (not an address) that could name a file. Known for certain when the run kept nothing, or
    // in the every-domain mode; the front ends tell a run that found
    // nothing why.
    bool FSawDomainField = false;
    TDomainStatistics FStatistics;         // with FCountDomains, FListOnly or FStatsFile

    // Asks a running job to stop; callable from any thread. The job notices
    // between chunks, releases its streams, leaves no output and raises EAbort.
    void Cancel() noexcept { FCancelled.store(true, std::memory_order_relaxed); }

    // The chunk size for an input of Size bytes (compressed size for
    // compressed input).
    static std::int32_t ChunkSizeFor(std::int64_t Size);
    // Whether a file name has the extension ".gz" (exactly: "log.GZ" has not).
    static bool IsGZipName(const std::string& FileName) { return ::IsGZipName(FileName); }
    // Whether a file name has the extension ".zst" (exactly).
    static bool IsZstdName(const std::string& FileName) { return ::IsZstdName(FileName); }
    // The share of the input read, in percent from 0 to 100, for a progress
    // report of Position bytes read of Size; -1 when the size is unknown.
    static double ReadShare(std::int64_t Position, std::int64_t Size);

private:
    void Start(const std::string& InputFile, const std::string& OutputFile, const std::vector<std::string>& Domains);
    bool Routes() const { return FEachDomain || FListOnly; }
    bool CountsDomains() const { return FCountDomains || FListOnly || !FStatsFile.empty(); }
    void CheckInputs(const std::vector<std::string>& InputFiles);
    void OpenInputsAhead(const std::vector<std::string>& InputFiles);
    void SplitInput(const std::string& InputFile);
    void CloseInput();
    void OpenMerged(const std::vector<std::string>& InputFiles);
    void SplitMerged();
    void MergeAhead();
    std::size_t MergedOtherHandles() const;
    std::size_t MergedMaxOpen(std::size_t MaxOpen) const;
    void RouteLines(std::size_t Count);
    void OpenInput();
    void OpenOutput();
    void CompressOutput();
    void OpenGivenStreams();
    void ProcessInput();
    TChunkRead ReadInput(char* Buffer, std::int32_t Count);
    TChunkRead ReadText(char* Buffer, std::int32_t Count);
    std::string InputName(const std::string& InputFile) const;
    bool NamesInputs() const { return FNameInputs || FInputCount > 1; }
    void ProbeDomainFields(const char* Text, std::size_t Length);
    void ProcessChunk(char* Chunk, std::size_t Length, std::size_t CleanPrefix, std::size_t& Carry);
    // Counted: a one-domain run's statistics, into the chunk's keys.
    std::size_t FilterLines(TStringList& Lines, std::size_t Count, std::int64_t& Removed, std::int64_t& NotSyslog,
                            TRoutedChunk* Counted = nullptr) const;
    std::size_t FilterAndCount(TStringList& Lines, std::size_t Count, std::int64_t& Removed, std::int64_t& NotSyslog,
                               TRoutedChunk& Counted);

    // The whole lines of one chunk of plain input, split by whichever thread
    // takes it: its lines, the text of the kept ones and its counts stay
    // here until the job's thread writes them.
    struct TChunkWork {
        char* Text = nullptr;          // whole lines, each ended by its break
        std::size_t Length = 0;
        std::size_t CleanPrefix = 0;   // first bytes known to hold no break
        bool LinesCut = false;         // Lines already hold the lines of Text
        std::int64_t Position = -1;    // how far into the input, for progress
        TStringList Lines;
        TByteBuffer Output;
        std::size_t OutputLength = 0;
        std::int64_t Analysed = 0;
        std::int64_t Found = 0;
        std::int64_t Removed = 0;
        std::int64_t NotSyslog = 0;
        TRoutedChunk Routed;           // every-domain mode
        std::uint64_t Generation = 0;  // the chunk's number, for the outputs that hold its records
    };
    struct TChunkSlot {
        TByteBuffer Buffer;
        TChunkWork Work;
    };
    struct TParallelState;
    bool SplitsInParallel() const;
    bool Sifts() const;
    std::size_t CutLines(TStringList& Lines, char* Text, std::size_t Length, std::size_t CleanPrefix) const;
    void ProcessInParallel();
    void ProcessChunk(TChunkWork& Work) const;
    void WriteChunk(TChunkWork& Work, THeldArenas* Held);
    void ProcessLastLine(char* Line, std::size_t Length);
    void WriteLines();
    void OpenStatsFile();
    void WriteStatistics();
    void CloseStreams();
    void ReleaseStreams() noexcept;

    // The layout FProvider or FLogFormat names and the filters, settled when a run starts;
    // with the layout none the records are not filtered.
    TRecordFilter FFilter;

    std::string FInputFile;
    std::string FOutputFile;
    TStringList FLines;
    std::unique_ptr<TCompressedInput> FPackedIn;  // the text of compressed input
    std::unique_ptr<TMemberWriter> FPackedOut;    // gzip or zstd output
    std::unique_ptr<THandleStream> FInStream;
    std::unique_ptr<TReadAheadStream> FInPipe;    // input that cannot seek
    std::unique_ptr<TStagedFileStream> FOutStream;
    std::unique_ptr<TStagedFileStream> FStatsOut; // the table, with FStatsFile
    std::unique_ptr<THandleStream> FStdOut;
    std::unique_ptr<TMergedInput> FMerged;        // all inputs at once, with FMergeInputs
    std::int32_t FChunkSize = 0;
    std::chrono::steady_clock::time_point FStartTime;

    // The streams the run reads and writes: the job's own files, or the
    // caller's streams.
    TStream* FIn = nullptr;
    TStream* FOut = nullptr;
    std::int64_t FInputSize = -1;
    bool FInputEnded = false;          // the last read reached the end of the input
    std::string FInputCutShort;        // why the input stopped early ("unexpected end of gzip stream"), or empty
    std::size_t FLastLineLength = 0;   // length of the last line of the latest chunk
    TByteBuffer FOutputBuffer;
    std::vector<TFileIdentity> FInputIdentities;  // of the inputs that are regular files
    bool FInputIsStdin = false;
    std::size_t FInputCount = 1;
    std::size_t FInputIndex = 0;                  // of the input being split
    std::vector<std::unique_ptr<THandleStream>> FOpenedAhead; // with FOnInputsOpen: by input, until read
    std::vector<TCutShortInput> FCutShort;        // the inputs cut short, in the order read

    // Every-domain mode: the outputs, made as their first records come, and
    // which output each key (domain and date) goes to.
    std::unique_ptr<TOutputSet> FOutputs;
    std::unique_ptr<TDomainRouter> FRouter;
    std::unique_ptr<TOutputLinks> FLinks;
    // The parallel loop's slots and helper, from the first input to the end
    // of the run.
    std::unique_ptr<TParallelState> FParallel;
    TRoutedChunk FRouted;              // the chunks routed on the job's thread
    std::atomic<bool> FCancelled{false};
};
