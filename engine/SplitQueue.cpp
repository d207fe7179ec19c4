/*
 * Lets slots be split on two threads while one mutex guards their states, errors and the queue.
 * Queue marks a slot queued and wakes waiters. Help, or a caller of SplitQueued, splits the oldest
 * queued slot, and Finish either splits its own slot or, failing that, the newest one.
 * SplitUnlocked runs the split with the mutex released and stores any exception for that slot.
 * Finish later rethrows it and frees the slot.
 */
#include "SplitQueue.h"

#include <algorithm>

TSplitQueue::TSplitQueue(std::size_t SlotCount, TSplit Split, bool OwnHelper)
    : FSplit(std::move(Split)), FStates(SlotCount, TState::tsFree), FErrors(SlotCount)
{
    if (OwnHelper)
        FHelper = std::thread(&TSplitQueue::Help, this);
}

TSplitQueue::~TSplitQueue()
{
    {
        std::lock_guard Lock(FMutex);
        // Set under the lock so Help cannot check its wait predicate, miss the stop and then sleep
        // for good.
        FStop = true;
    }
    FChanged.notify_all();
    if (FHelper.joinable())
        FHelper.join();
}

void TSplitQueue::Queue(std::size_t Slot)
{
    {
        std::lock_guard Lock(FMutex);
        FStates[Slot] = TState::tsQueued;
        FQueued.push_back(Slot);
    }
    FChanged.notify_all();
}

void TSplitQueue::Finish(std::size_t Slot)
{
    std::unique_lock Lock(FMutex);
    // A loop, because splitting another slot or waking up does not mean this slot's own split,
    // perhaps running on the helper, has ended.
    while (FStates[Slot] != TState::tsSplit) {
        if (FStates[Slot] == TState::tsQueued)
            SplitUnlocked(Lock, Slot);
        else if (!FQueued.empty())
            SplitUnlocked(Lock, FQueued.back());
        else
            FChanged.wait(Lock);
    }
    FStates[Slot] = TState::tsFree;
    // The error is taken out so that a slot queued again does not rethrow an old failure.
    const std::exception_ptr Error = std::exchange(FErrors[Slot], nullptr);
    Lock.unlock();
    if (Error)
        std::rethrow_exception(Error);
}

bool TSplitQueue::SplitQueued()
{
    {
        std::unique_lock Lock(FMutex);
        if (FQueued.empty())
            return false;
        SplitUnlocked(Lock, FQueued.front());
    }
    FChanged.notify_all();
    return true;
}

// Takes Slot off the queue and splits it with the lock let go meanwhile.
void TSplitQueue::SplitUnlocked(std::unique_lock<std::mutex>& Lock, std::size_t Slot)
{
    // The slot must still be in FQueued; each caller passes one it has just seen queued while
    // holding the lock.
    FQueued.erase(std::find(FQueued.begin(), FQueued.end(), Slot));
    FStates[Slot] = TState::tsSplitting;
    Lock.unlock();
    std::exception_ptr Error;
    try {
        FSplit(Slot);
    } catch (...) {
        Error = std::current_exception();
    }
    Lock.lock();
    FErrors[Slot] = Error;
    FStates[Slot] = TState::tsSplit;
}

void TSplitQueue::Help() noexcept
{
    std::unique_lock Lock(FMutex);
    for (;;) {
        FChanged.wait(Lock, [this] { return FStop || !FQueued.empty(); });
        if (FStop)
            return;
        SplitUnlocked(Lock, FQueued.front());
        // The waiters are notified with the lock released, then it is taken back for the next
        // wait.
        Lock.unlock();
        FChanged.notify_all();
        Lock.lock();
    }
}
