// A second thread that runs one task at a time for its owner, who starts a
// task, goes on with work of its own and then waits for it. Kept for a whole
// input, so a chunk's task costs no thread start.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class THelperThread {
public:
    THelperThread();
    // Waits for the task in hand, then ends the thread; a failure of that
    // task is dropped, the owner being on its way out already.
    ~THelperThread();
    THelperThread(const THelperThread&) = delete;
    THelperThread& operator=(const THelperThread&) = delete;

    // Hands Task to the thread; the previous task must have been waited for.
    void Start(std::function<void()> Task);
    // Returns when the task is done; a failure of the task comes out here.
    void Wait();

private:
    void Loop() noexcept;

    std::function<void()> FTask;
    bool FBusy = false;
    bool FStop = false;
    std::exception_ptr FError;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FThread; // last: starts once everything above exists
};
