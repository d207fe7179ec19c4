#include "SplitThread.h"

#include "PreprocessLog.h"

#include <cmath>

TSplitThread::TSplitThread(std::unique_ptr<TPreprocessLog> Job, std::string InputFile, std::string OutputFile,
                           std::string Domain, QObject* Parent)
    : QThread(Parent)
    , FJob(std::move(Job))
    , FInputFile(std::move(InputFile))
    , FOutputFile(std::move(OutputFile))
    , FDomain(std::move(Domain))
{
    setObjectName(QStringLiteral("SplitThread"));
    // Called on this thread after each chunk (up to 1 MiB); a signal only
    // when the whole percent changes, so even a fast run sends at most about
    // a hundred.
    FJob->FOnProgress = [this](std::int64_t Position, std::int64_t Size) {
        const double Share = TPreprocessLog::ReadShare(Position, Size);
        const int Percent = Share < 0 ? -1 : static_cast<int>(std::floor(Share));
        if (Percent != FLastPercent) {
            FLastPercent = Percent;
            emit Progress(Percent);
        }
    };
}

TSplitThread::~TSplitThread()
{
    Cancel();
    wait();
}

void TSplitThread::Cancel() noexcept
{
    FJob->Cancel();
}

void TSplitThread::run()
{
    TSplitOutcome Outcome;
    try {
        FJob->Run(FInputFile, FOutputFile, FDomain);
        Outcome.AnalysedRecords = FJob->FAnalysedRecords;
        Outcome.FoundRecords = FJob->FFoundRecords;
        Outcome.RemovedDomains = FJob->FRemovedDomains;
        Outcome.ElapsedMs = FJob->FElapsedMs;
    } catch (...) {
        // Shown, or taken as a cancel, by the window that receives it.
        Outcome.Failure = std::current_exception();
    }
    emit Finished(Outcome);
}
