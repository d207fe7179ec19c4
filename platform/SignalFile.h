// Signals taken as data: the signals named are blocked and arrive through a
// descriptor that poll can wait on beside other input, so a program handles
// them as ordinary code between its own steps.
#pragma once

#include <initializer_list>

class TSignalFile {
public:
    // Blocks Signals in the calling thread and makes the descriptor. Must be
    // made before any other thread starts: threads inherit the blocked
    // signals from the thread that makes them. Fails with Exception.
    explicit TSignalFile(std::initializer_list<int> Signals);
    ~TSignalFile();
    TSignalFile(const TSignalFile&) = delete;
    TSignalFile& operator=(const TSignalFile&) = delete;

    // Readable while a signal is pending.
    int Handle() const { return FHandle; }
    // The next pending signal, or 0 when none is.
    int Take();

private:
    int FHandle = -1;
};
