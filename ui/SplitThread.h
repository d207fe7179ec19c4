// Runs one split job away from the window's thread, so the window keeps
// painting and can cancel the run.
//
// The hand-over between the threads is all here: the job and its file names
// are set on the window's thread before start(); after that the window only
// calls Cancel(), and everything else travels by value in the two signals,
// which the window connects queued.
#pragma once

#include <QThread>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class TPreprocessLog;

// What a run leaves: its counters, or the exception it ended with (EAbort
// for a cancelled run).
struct TSplitOutcome {
    std::exception_ptr Failure;
    std::int64_t AnalysedRecords = 0;
    std::int64_t FoundRecords = 0;
    std::int64_t RemovedDomains = 0;
    std::int64_t ElapsedMs = 0;
};
Q_DECLARE_METATYPE(TSplitOutcome)

class TSplitThread : public QThread {
    Q_OBJECT

public:
    // Takes a job whose options are set; its progress event is the thread's.
    TSplitThread(std::unique_ptr<TPreprocessLog> Job, std::string InputFile, std::string OutputFile,
                 std::string Domain, QObject* Parent = nullptr);
    // Cancels a run still going and joins the thread.
    ~TSplitThread() override;
    TSplitThread(const TSplitThread&) = delete;
    TSplitThread& operator=(const TSplitThread&) = delete;

    // Callable from any thread; the run ends soon after with EAbort.
    void Cancel() noexcept;

signals:
    // Share of the input read, 0 to 100, sent only when it changes; -1 once
    // when the input's size is unknown.
    void Progress(int Percent);
    // The last signal of a run.
    void Finished(const TSplitOutcome& Outcome);

protected:
    void run() override;

private:
    const std::unique_ptr<TPreprocessLog> FJob;
    const std::string FInputFile;
    const std::string FOutputFile;
    const std::string FDomain;
    int FLastPercent = -2; // touched by the running thread only
};
