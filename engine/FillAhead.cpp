#include "FillAhead.h"

TFillAhead::TFillAhead(std::size_t SlotCount, TFill Fill, TIdle Idle)
    : FFill(std::move(Fill)), FIdle(std::move(Idle)), FStates(SlotCount, TState::tsFree), FThread(&TFillAhead::Run, this)
{
}

TFillAhead::~TFillAhead()
{
    {
        std::lock_guard Lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    FThread.join();
}

bool TFillAhead::Ready(std::size_t Slot)
{
    std::lock_guard Lock(FMutex);
    return FStates[Slot] != TState::tsFree;
}

bool TFillAhead::Take(std::size_t Slot)
{
    std::unique_lock Lock(FMutex);
    FChanged.wait(Lock, [&] { return FStates[Slot] != TState::tsFree; });
    if (FStates[Slot] == TState::tsFull)
        return true;
    if (FError)
        std::rethrow_exception(FError);
    return false;
}

void TFillAhead::Give(std::size_t Slot)
{
    {
        std::lock_guard Lock(FMutex);
        FStates[Slot] = TState::tsFree;
    }
    FChanged.notify_all();
}

// The filling thread: the slots in turn, each once the owner has given it
// back, until the fill ends, fails or the owner stops it.
void TFillAhead::Run() noexcept
{
    for (std::size_t Slot = 0;; Slot = (Slot + 1) % FStates.size()) {
        {
            std::unique_lock Lock(FMutex);
            bool Idle = false; // nothing to help with since the slot was last looked at
            while (!FStop && FStates[Slot] != TState::tsFree) {
                if (FIdle && !Idle) {
                    Lock.unlock();
                    Idle = !FIdle();
                    Lock.lock();
                } else {
                    FChanged.wait(Lock);
                    Idle = false;
                }
            }
            if (FStop)
                return;
        }
        // The slot is this thread's until it is marked again.
        bool Filled = false;
        std::exception_ptr Error;
        try {
            Filled = FFill(Slot);
        } catch (...) {
            Error = std::current_exception();
        }
        {
            std::lock_guard Lock(FMutex);
            FStates[Slot] = Filled ? TState::tsFull : TState::tsEnd;
            FError = Error;
        }
        FChanged.notify_all();
        if (!Filled)
            return;
    }
}
