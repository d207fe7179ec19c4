// Chunks split on two threads at once. The owner queues the chunks it has
// read, in the order of the input; a helper thread splits the oldest one
// queued. When the owner needs a chunk finished to write it, it does not sit
// idle while the helper is busy: it splits the newest chunk still queued
// itself. So both cores split, and the owner reads and writes besides.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TSplitQueue {
public:
    // Split(Slot) splits the chunk in slot Slot, on either thread; it must
    // touch nothing but that slot.
    using TSplit = std::function<void(std::size_t Slot)>;

    // Without a helper thread of its own (OwnHelper false), the queue is
    // helped by whichever thread calls SplitQueued.
    TSplitQueue(std::size_t SlotCount, TSplit Split, bool OwnHelper = true);
    // Lets the helper finish the chunk in its hands, then ends it.
    ~TSplitQueue();
    TSplitQueue(const TSplitQueue&) = delete;
    TSplitQueue& operator=(const TSplitQueue&) = delete;

    // The chunk in Slot is read and may be split.
    void Queue(std::size_t Slot);
    // Returns once the chunk in Slot is split, and frees the slot; a failure
    // of its split comes out here.
    void Finish(std::size_t Slot);
    // Splits the oldest chunk queued on the calling thread; false when none
    // is queued. A failure of its split comes out of its Finish.
    bool SplitQueued();

private:
    enum class TState { tsFree, tsQueued, tsSplitting, tsSplit };

    void SplitUnlocked(std::unique_lock<std::mutex>& Lock, std::size_t Slot);
    void Help() noexcept;

    TSplit FSplit;
    std::vector<TState> FStates;
    std::vector<std::exception_ptr> FErrors;
    std::deque<std::size_t> FQueued; // oldest first
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FHelper; // last: starts once everything above exists; none when helped from outside
};
