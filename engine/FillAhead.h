// Fills a ring of slots in turn on a thread of its own, ahead of the owner,
// who takes them in the same order and gives each back once done with it:
// gzip input is inflated so (TChunkPrefetcher), and a merging run merges its
// inputs so, while the owner splits and writes. A failure of the filling
// side comes out of the Take that would have met it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TFillAhead {
public:
    // Fill(Slot) fills Slot and tells whether it holds anything; false ends
    // the filling. It runs on the filling thread only, from construction
    // until it ends or fails, and touches nothing of the owner's but Slot
    // and its own source.
    using TFill = std::function<bool(std::size_t Slot)>;

    // Idle, when given, runs on the filling thread while the slot to fill
    // next is not free yet, so that the thread may help the owner meanwhile;
    // it tells whether it did any work, and must not throw.
    using TIdle = std::function<bool()>;

    TFillAhead(std::size_t SlotCount, TFill Fill, TIdle Idle = {});
    // Lets the fill in progress finish, then ends the thread.
    ~TFillAhead();
    TFillAhead(const TFillAhead&) = delete;
    TFillAhead& operator=(const TFillAhead&) = delete;

    // Waits until Slot, the next in turn, is filled; false when the filling
    // ended before it.
    bool Take(std::size_t Slot);
    // Whether Take(Slot) would return at once.
    bool Ready(std::size_t Slot);
    // Slot, taken before, may be filled again.
    void Give(std::size_t Slot);

private:
    enum class TState { tsFree, tsFull, tsEnd };

    void Run() noexcept;

    TFill FFill;
    TIdle FIdle;
    std::vector<TState> FStates;
    std::exception_ptr FError; // of the slot that ended the filling
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FThread; // last: starts once everything above exists
};
