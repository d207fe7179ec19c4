/*
 * Blocks SIGINT, SIGTERM and SIGHUP in the constructing thread and hands them to a detached
 * thread. That thread waits for one of them, undoes the pending outputs, then dies of that same
 * signal.
 */
#include "SignalCleanup.h"

#include "PendingFiles.h"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace {

sigset_t EndingSignals()
{
    sigset_t Set;
    sigemptyset(&Set);
    sigaddset(&Set, SIGINT);
    sigaddset(&Set, SIGTERM);
    sigaddset(&Set, SIGHUP);
    return Set;
}

[[noreturn]] void Watch(sigset_t Set)
{
    int Signal = 0;
    // The wait is retried until sigwait reports success.
    while (sigwait(&Set, &Signal) != 0) {
    }
    TPendingFiles::UndoAllForExit();
    // Now die of the signal, so the caller sees 128 + its number.
    std::signal(Signal, SIG_DFL);
    sigset_t One;
    sigemptyset(&One);
    sigaddset(&One, Signal);
    // The signal is still blocked in this thread, so without unblocking it, raise would leave it
    // pending.
    pthread_sigmask(SIG_UNBLOCK, &One, nullptr);
    std::raise(Signal);
    std::_Exit(128 + Signal); // not reached
}

} // namespace

TSignalCleanup::TSignalCleanup()
{
    const sigset_t Set = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &Set, nullptr);
    std::thread(Watch, Set).detach();
}
