/*
 * Blocks the named signals for the calling thread and opens a non-blocking signalfd for them. The
 * owner polls Handle and calls Take until it returns 0.
 */
#include "SignalFile.h"

#include "Exceptions.h"
#include "FileSystem.h"

#include <cerrno>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

TSignalFile::TSignalFile(std::initializer_list<int> Signals)
{
    sigset_t Set;
    sigemptyset(&Set);
    for (const int Signal : Signals)
        sigaddset(&Set, Signal);
    // Blocked first, so the signals stay pending for the descriptor rather than taking their
    // default action.
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    FHandle = ::signalfd(-1, &Set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (FHandle < 0)
        throw Exception("Cannot watch signals: " + SystemErrorText(errno));
}

TSignalFile::~TSignalFile()
{
    if (FHandle >= 0)
        ::close(FHandle);
}

int TSignalFile::Take()
{
    signalfd_siginfo Info{};
    for (;;) {
        const ssize_t N = ::read(FHandle, &Info, sizeof Info);
        if (N == static_cast<ssize_t>(sizeof Info))
            return static_cast<int>(Info.ssi_signo);
        if (N < 0 && errno == EINTR)
            continue;
        // With nothing pending the non-blocking read fails with EAGAIN, reported as 0.
        return 0;
    }
}
