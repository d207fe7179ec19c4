// The outputs of a live run: files that are only ever appended to, while
// the web server goes on writing its log and other programs (logrotate, a
// second live run after a graceful restart) work on the same files.
//
// Records come in whole, each ended by CR LF. Each output gathers them and
// writes in pieces that end at a record boundary, under an exclusive flock
// of the file; a short write is completed, a failed one is cut back to the
// size the file had before it, under the same lock, so a file never holds
// part of a record and another writer's records are never touched.
//
// The folders may be writable by others, who may plant things there: an
// output is only ever a regular file, opened without following a link (a
// link among its folders is followed only when root or the running user
// made it, see OutputFolder.h), and its lock is waited for only briefly. A
// link, a FIFO or a lock held on purpose makes that output fail, not the
// run.
//
// An output that cannot be written (full disk, missing permission, vanished
// folder, one of the above) holds its records and is tried again; all held
// records together stay within a bound, past which the oldest records of
// the failing output are dropped and counted. Failures are reported once
// per output per interval, drops when the output works again and at the
// end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct TLiveOutputOptions {
    std::size_t MaxOpen = 0;                             // 0: as the descriptor limit allows
    std::size_t HoldLimit = 64 * 1024 * 1024;            // bytes held for failing outputs, in all
    std::chrono::milliseconds IdleClose{60 * 1000};      // an output not written this long is closed
    std::chrono::milliseconds ReportInterval{60 * 1000}; // at most one failure report per output
    std::chrono::milliseconds RetryInterval{1000};       // a failing output is tried again after this
    // How long a working output waits for another writer's lock (the other
    // logger of a graceful restart holds it for one write), and at most in
    // all per second, so that locks held on purpose cannot stall the run.
    std::chrono::milliseconds LockWait{50};
    std::chrono::milliseconds LockWaitPerSecond{100};
    // Takes a report line (no line break); standard error when not set.
    std::function<void(const std::string&)> OnReport;
    // Called after each write that succeeded, with the output's index
    // (optional): a link may follow the output now that it is written.
    std::function<void(std::size_t)> OnWritten;
};

class TLiveOutputs {
public:
    using TClock = std::chrono::steady_clock;

    explicit TLiveOutputs(TLiveOutputOptions Options);
    // Closes every file; what is still held is lost (Finish writes it).
    ~TLiveOutputs();
    TLiveOutputs(const TLiveOutputs&) = delete;
    TLiveOutputs& operator=(const TLiveOutputs&) = delete;

    // The index of the output named Name; nothing is opened yet. With a
    // Descriptor (standard output), the output is written through a
    // duplicate of it instead, whatever it is; it is never closed here.
    std::size_t Get(const std::string& Name, int Descriptor = -1);
    // Adds whole records (each ended by "\r\n") to output Index. They are
    // written when the output has gathered a large piece, or by Flush.
    void Append(std::size_t Index, const char* Data, std::size_t Size);
    // Writes what every output has gathered; failing outputs are tried
    // only when their retry is due, unless Force.
    void Flush(bool Force = false);
    // Due work on a timer: retries of failing outputs, closing idle ones.
    void Tick();
    // Writes what is gathered, then closes every file (after a rotation
    // the next record opens the name anew).
    void CloseAll();
    // At the end: writes what is held (one more try for failing outputs),
    // closes everything and reports what could not be written.
    void Finish();

    // Whether any output holds records not yet written.
    bool HasPending() const { return FPendingBytes > 0; }
    std::size_t HeldBytes() const { return FPendingBytes; }
    std::size_t Count() const { return FOutputs.size(); }
    std::size_t OpenCount() const { return FOpen.size(); }
    // Records dropped so far, and records still held (lost at the end).
    std::int64_t Dropped() const { return FDropped; }
    // Outputs written at least once.
    std::int64_t WrittenFiles() const { return FWrittenFiles; }

    // Gathered bytes of one output are written once they reach this size.
    static constexpr std::size_t GatherPiece = 256 * 1024;

private:
    struct TOutput {
        std::string Name;
        int Fd = -1;
        int Given = -1;               // the caller's descriptor, written in place of the name
        bool Regular = false;         // a regular file: locked, looked at, cut back
        bool Seeks = false;           // a regular file without O_APPEND: each write placed at its end
        long long End = -1;           // its size after our last write, or -1
        std::list<std::size_t>::iterator InOpen;
        std::string Pending;          // whole records not yet written
        TClock::time_point LastWrite{};
        bool Failing = false;
        TClock::time_point NextRetry{};
        TClock::time_point NextReport{};
        std::int64_t DroppedHere = 0; // dropped since the last report of drops
        bool Written = false;
        std::list<std::size_t>::iterator InFailing;
    };

    bool Open(TOutput& Output, std::size_t Index, std::string& Reason);
    bool Lock(const TOutput& Output);
    void CloseFile(TOutput& Output);
    bool WriteOut(TOutput& Output, std::size_t Index, TClock::time_point Now, const char* Data = nullptr,
                  std::size_t Size = 0);
    enum class TWriteResult { wrWritten, wrFailed, wrRemoved };
    TWriteResult WriteLocked(TOutput& Output, const char* Data, std::size_t Size, std::string& Reason);
    void Fail(TOutput& Output, std::size_t Index, const std::string& Reason, TClock::time_point Now);
    void Recover(TOutput& Output);
    void DropOldest(TOutput& Output, std::size_t Incoming);
    void ReportDrops(TOutput& Output);
    void Report(const std::string& Line);

    TLiveOutputOptions FOptions;
    std::vector<std::unique_ptr<TOutput>> FOutputs;
    std::unordered_map<std::string, std::size_t> FByName;
    std::list<std::size_t> FOpen;        // most recently used first
    std::list<std::size_t> FFailing;     // outputs holding records they could not write
    std::vector<std::size_t> FGathering; // outputs with pending records that work
    std::size_t FPendingBytes = 0;       // of every output
    std::size_t FHeldBytes = 0;          // of failing outputs
    std::int64_t FDropped = 0;
    std::int64_t FWrittenFiles = 0;
    std::chrono::nanoseconds FLockWaitLeft{0}; // of this second's waiting for locks
    TClock::time_point FLockWaitRenewal{};
};
