// The outputs a run has begun but not completed, each with what undoes it: a
// temporary file is removed, a file being appended to is cut back to its
// size before the run. Streams undo their own on every normal way out; this
// list is for a process that is about to end on a signal and must undo
// everything at once, from whatever thread notices the signal.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class TPendingFiles {
public:
    using TToken = std::uint64_t;

    static TToken AddTemporary(const std::string& Name);
    static TToken AddAppended(const std::string& Name, std::int64_t OriginalSize);
    static void Remove(TToken Token) noexcept;

    // Held while outputs are moved into place (and while a temporary file is
    // made and listed), so an undo sees each step either not yet begun or
    // complete.
    static std::unique_lock<std::recursive_mutex> Hold();

    // Undoes every listed output and keeps the list locked for good, so no
    // other thread can begin or complete one: the process ends right after.
    static void UndoAllForExit() noexcept;
};
