// A live run: splits a log while the web server writes it. Reads one input
// (standard input, a FIFO, or a file up to its current end) until it ends,
// cuts whole records as they come, filters and rewrites them as the split
// job does, and appends them to their outputs (TLiveOutputs) within a
// second of their arrival.
//
// The reading thread reads, keeps time and signals, and writes; the records
// of each chunk read are routed (or filtered) on a helper thread meanwhile,
// or on the reading thread when it would wait (TSplitQueue). Chunks are
// written in the order they were read.
//
// Usage: set the filter options on a TPreprocessLog as for a batch run, make
// a TLiveSplit over it, call Run once, read the counters.
#pragma once

#include "DomainLimit.h"
#include "LiveOutputs.h"
#include "OutputTemplate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class TPreprocessLog;
class TSignalFile;

struct TLiveSplitOptions {
    bool EachDomain = false;         // Output is a template holding {domain}
    std::size_t MaxFiles = 10000;    // distinct domains with outputs of their own; more go to "_unknown"
    TLiveOutputOptions Outputs;
    // With one output: a descriptor written in place of the file named
    // Output (standard output), or -1.
    int OutputHandle = -1;
    // SIGHUP closes every output and goes on; SIGTERM and SIGINT end the
    // run as the end of the input does, once the record read in part is
    // whole (StopGrace at most; a second signal does not wait). Optional.
    TSignalFile* Signals = nullptr;
};

class TLiveSplit {
public:
    // Job holds the filter options (FProvider, FFilterDomain, FMixDomains,
    // FRemoveDomain, FRemoveDomainInRequest, FSyslog); it is not run.
    TLiveSplit(TPreprocessLog& Job, TLiveSplitOptions Options);
    ~TLiveSplit();
    TLiveSplit(const TLiveSplit&) = delete;
    TLiveSplit& operator=(const TLiveSplit&) = delete;

    // Reads InputHandle (named InputName in messages) to its end, or until
    // a signal ends the run, then writes what is held and closes every
    // output. A compressed input stream (gzip, zstd, xz, bzip2) is
    // decompressed as it arrives. Output failures are reported and do not
    // end the run; a failing input does (Exception). An input cut short
    // (inside a compressed member) ends it with EInputCutShort, once every
    // output is finished. A record is kept when its domain matches any of
    // Domains.
    void Run(int InputHandle, const std::string& InputName, const std::string& Output,
             const std::vector<std::string>& Domains);
    void Run(int InputHandle, const std::string& InputName, const std::string& Output, const std::string& Domain)
    {
        Run(InputHandle, InputName, Output, std::vector<std::string>{Domain});
    }

    // Results, read after Run.
    std::int64_t FAnalysedRecords = 0;
    std::int64_t FFoundRecords = 0;
    std::int64_t FRemovedDomains = 0;
    std::int64_t FElapsedMs = 0;
    std::int64_t FWrittenFiles = 0;
    std::int64_t FNotSyslogRecords = 0; // syslog input: lines that are not syslog
    // Held for failing outputs and lost, and the unfinished record a signal
    // ended the run in.
    std::int64_t FDroppedRecords = 0;

    // The pipe size asked for, the read size (a chunk of records, small
    // enough that the chunks in flight stay in the processor's cache), and
    // the most a record waits in its output under a flood.
    static constexpr std::size_t PipeSize = 1024 * 1024;
    static constexpr std::size_t ReadPiece = 256 * 1024;
    static constexpr std::chrono::milliseconds FloodFlush{500};
    // How long a signal that ends the run waits for the rest of a record.
    static constexpr std::chrono::milliseconds StopGrace{1000};

private:
    class TInput;
    friend class TInput;
    class TCompressedSource;
    struct TChunk;
    struct TChunks;

    void Split(int InputHandle, const std::string& InputName);
    void QueueChunk(char* Text, std::size_t Length, std::size_t TailLength);
    bool WriteOldest();
    bool WriteRouted(int& Routing);
    void WriteQueued();
    void ProcessChunk(TChunk& Chunk) const;
    void WriteChunk(TChunk& Chunk);
    std::size_t RouteFor(const TRecordKey& Key, const std::string& Text);
    void Report(const std::string& Line);
    // Called by the input while it waits: true to go on, false to end.
    bool OnSignal();

    TPreprocessLog& FJob;
    TLiveSplitOptions FOptions;
    std::unique_ptr<TLiveOutputs> FOutputs;
    std::unordered_map<std::string, std::size_t> FRouteByKey;
    std::size_t FSingleOutput = 0;
    TDomainLimit FLimit;
    std::unique_ptr<TChunks> FChunks;
    bool FSkipLineFeed = false;          // the text read last ended in CR
    std::string FCutShort;               // why a compressed input stopped inside a member, or empty
    std::int64_t FDroppedUnfinished = 0; // the record a signal ended the run in
};
