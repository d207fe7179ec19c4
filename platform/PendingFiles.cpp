/*
 * Keeps one list for the whole process, mapping a token to an output's name and what undoes it,
 * guarded by one recursive mutex that Hold also lends to callers. Add numbers entries from a
 * counter that only grows, Remove drops one entry, and UndoAllForExit walks the map in token
 * order, removes each temporary file, cuts each appended file back and leaves the mutex locked.
 */
#include "PendingFiles.h"

#include <map>
#include <unistd.h>

namespace {

struct TPending {
    std::string Name;
    std::int64_t OriginalSize; // -1: a temporary file
};

// Recursive because a thread inside Hold may go on to call Add or Remove, as CreateTemporary does
// with AddTemporary.
std::recursive_mutex& Mutex()
{
    static std::recursive_mutex M;
    return M;
}

std::map<TPendingFiles::TToken, TPending>& List()
{
    static std::map<TPendingFiles::TToken, TPending> L;
    return L;
}

TPendingFiles::TToken Add(const std::string& Name, std::int64_t OriginalSize)
{
    // Read and raised only under the lock, so concurrent calls get different tokens; the first
    // token is 1.
    static TPendingFiles::TToken Last = 0;
    const std::lock_guard Lock(Mutex());
    List().emplace(++Last, TPending{Name, OriginalSize});
    return Last;
}

} // namespace

TPendingFiles::TToken TPendingFiles::AddTemporary(const std::string& Name)
{
    return Add(Name, -1);
}

TPendingFiles::TToken TPendingFiles::AddAppended(const std::string& Name, std::int64_t OriginalSize)
{
    return Add(Name, OriginalSize);
}

// A token not in the list, such as an unset 0, makes erase do nothing.
void TPendingFiles::Remove(TToken Token) noexcept
{
    const std::lock_guard Lock(Mutex());
    List().erase(Token);
}

std::unique_lock<std::recursive_mutex> TPendingFiles::Hold()
{
    return std::unique_lock(Mutex());
}

void TPendingFiles::UndoAllForExit() noexcept
{
    // Waits for any thread that is in the middle of a step under Hold.
    Mutex().lock(); // never released
    for (const auto& [Token, File] : List()) {
        if (File.OriginalSize < 0)
            ::unlink(File.Name.c_str());
        else
            (void)::truncate(File.Name.c_str(), static_cast<off_t>(File.OriginalSize));
    }
    List().clear();
}
