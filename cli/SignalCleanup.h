// Ends the program on SIGINT, SIGTERM and SIGHUP as the signal itself would,
// but only after every output the run has begun is undone: no temporary
// file stays behind, and a file being appended to is cut back.
//
// The signals are blocked in every thread and taken by one watching thread,
// so the undoing runs as ordinary code rather than in a signal handler.
#pragma once

class TSignalCleanup {
public:
    // Must be made before any other thread starts: threads inherit the
    // blocked signals from the thread that makes them.
    TSignalCleanup();
    TSignalCleanup(const TSignalCleanup&) = delete;
    TSignalCleanup& operator=(const TSignalCleanup&) = delete;
};
