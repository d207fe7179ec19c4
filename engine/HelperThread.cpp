/*
 * Runs the owner's tasks one at a time on a thread kept for its life: Start sets FBusy, Loop runs
 * the task then clears FBusy with its failure, and Wait rethrows that failure.
 */
#include "HelperThread.h"

THelperThread::THelperThread() : FThread(&THelperThread::Loop, this) {}

THelperThread::~THelperThread()
{
    {
        std::unique_lock Lock(FMutex);
        // Lets a task in hand finish before stopping, so Loop never drops one; its failure stays
        // unread.
        FChanged.wait(Lock, [this] { return !FBusy; });
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

void THelperThread::Start(std::function<void()> Task)
{
    {
        std::lock_guard Lock(FMutex);
        FTask = std::move(Task);
        FError = nullptr;
        FBusy = true;
    }
    FChanged.notify_all();
}

void THelperThread::Wait()
{
    std::exception_ptr Error;
    {
        std::unique_lock Lock(FMutex);
        FChanged.wait(Lock, [this] { return !FBusy; });
        Error = FError;
        // Cleared so that a later Wait with no new Start does not throw it again.
        FError = nullptr;
    }
    if (Error)
        std::rethrow_exception(Error);
}

void THelperThread::Loop() noexcept
{
    for (;;) {
        std::function<void()> Task;
        {
            std::unique_lock Lock(FMutex);
            FChanged.wait(Lock, [this] { return FStop || FBusy; });
            if (FStop)
                return;
            Task = std::move(FTask);
        }
        std::exception_ptr Error;
        try {
            Task();
        } catch (...) {
            Error = std::current_exception();
        }
        {
            std::lock_guard Lock(FMutex);
            FError = Error;
            FBusy = false;
        }
        FChanged.notify_all();
    }
}
