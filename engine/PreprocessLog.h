// One split run: copies the records of one domain out of a shared-hosting
// access log into a new log.
//
// Usage: create a job, set its options, call Run once, read the counters.
#pragma once

#include "ByteBuffer.h"
#include "StringList.h"
#include "WildMatch.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TStream;
class TFileStream;
class TGZipReader;
class TGZipWriter;
struct TChunkRead;

// Called after each chunk, on the thread that called Run: how far into the
// input the job has read and the input's size, in bytes of the input as
// stored (compressed for gzip input). Either is -1 where the input cannot
// tell. The callback must not touch the input stream: with gzip input a
// second thread of the job is reading it.
using TProgressEvent = std::function<void(std::int64_t Position, std::int64_t Size)>;

class TPreprocessLog {
public:
    TPreprocessLog();
    ~TPreprocessLog();
    TPreprocessLog(const TPreprocessLog&) = delete;
    TPreprocessLog& operator=(const TPreprocessLog&) = delete;

    // Opens InputFile, creates OutputFile and splits. The input is read as
    // gzip when its name ends in ".gz". Failures leave as exceptions; every
    // stream the job opened is closed by then.
    void Run(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain);

    // The same over streams the caller opened and keeps. InputSize chooses
    // the chunk size as a file's size does; pass -1 when it is unknown. A
    // gzip Input must be able to seek back over bytes it has just delivered
    // (a file, or a TReadAheadStream over a pipe).
    void Run(TStream& Input, bool InputGZipped, std::int64_t InputSize, TStream& Output,
             const std::string& Domain);

    // Options, set between construction and Run.
    std::string FProvider = "1und1";       // "1und1" or "hosteurope"
    std::string FRequestDomain;            // domain to strip from request targets
    bool FFilterDomain = false;            // keep only the records of the domain
    bool FMixDomains = true;               // accept the www. twin too
    bool FRemoveDomain = true;             // delete the domain column of kept records
    bool FCompressOutput = false;          // write the output as gzip
    std::int32_t FCompressionLevel = 6;    // its deflate level, 1 to 9
    bool FRemoveDomainInRequest = false;   // strip the domain from request targets
    TProgressEvent FOnProgress;            // optional

    // Results, read after Run.
    std::int64_t FAnalysedRecords = 0;     // lines examined
    std::int64_t FFoundRecords = 0;        // lines written
    std::int64_t FRemovedDomains = 0;      // lines whose request target lost the domain
    std::int64_t FElapsedMs = 0;           // duration of the run

    // The record filters. Each rewrites line Index of FLines in place and
    // returns its new text; an empty result from FilterRecord drops the record.
    TByteSpan FilterRecord(std::size_t Index);
    TByteSpan StripRequestDomain(std::size_t Index);

    // The chunk size for an input of Size bytes (compressed size for gzip).
    static std::int32_t ChunkSizeFor(std::int64_t Size);
    // Whether a file name has the extension ".gz" (exactly: "log.GZ" has not).
    static bool IsGZipName(const std::string& FileName);

private:
    void Start(const std::string& InputFile, const std::string& OutputFile, const std::string& Domain);
    void PrepareDomainPatterns(const std::string& Domain);
    void NormalizeRequestDomain();
    void OpenStreams();
    void OpenGZipStreams();
    void Execute();
    void ProcessInput();
    bool NextMemberFollows();
    TChunkRead ReadInput(char* Buffer, std::int32_t Count);
    void ProcessChunk(char* Chunk, std::size_t Length, std::size_t CleanPrefix, std::size_t& Carry);
    void ProcessLastLine(char* Line, std::size_t Length);
    void WriteLines();
    void CloseStreams();
    void ReleaseStreams() noexcept;

    std::string FInputFile;
    std::string FOutputFile;
    std::string FDomain;
    std::string FAltDomain;
    TStringList FLines;
    std::unique_ptr<TGZipReader> FGZipIn;
    std::unique_ptr<TGZipWriter> FGZipOut;
    std::unique_ptr<TFileStream> FInStream;
    std::unique_ptr<TFileStream> FOutStream;
    bool FInputGZipped = false;
    std::int32_t FChunkSize = 0;
    std::chrono::steady_clock::time_point FStartTime;

    // The streams the run reads and writes: the job's own files, or the
    // caller's streams.
    TStream* FIn = nullptr;
    TStream* FOut = nullptr;
    std::int64_t FInputSize = -1;
    bool FInputEnded = false;          // the last read reached the end of the input
    bool FInputTruncated = false;      // a gzip input stopped inside its deflate data
    std::size_t FLastLineLength = 0;   // length of the last line of the latest chunk
    TWildcardPattern FDomainPattern;
    TWildcardPattern FAltDomainPattern;
    TWildcardPattern FRequestDomainPattern;
    TByteBuffer FOutputBuffer;
};
