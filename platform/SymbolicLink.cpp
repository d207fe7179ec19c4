#include "SymbolicLink.h"

#include "FileSystem.h"
#include "OutputFolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often the place is looked at again when something comes or goes
// there between the look and the rename.
constexpr int Attempts = 8;
// The part of the link's name kept in the temporary name.
constexpr std::size_t MaxBaseInTemporary = 200;

const char* const NotALink = "Not a symbolic link.";

// ".NAME.XXXXXXXX.tmp": hidden, beside the link, clearly not a log.
std::string TemporaryName(const std::string& Leaf)
{
    static thread_local std::mt19937_64 Rng{std::random_device{}()};
    char Tag[9];
    std::snprintf(Tag, sizeof Tag, "%08x", static_cast<unsigned>(Rng()));
    return "." + Leaf.substr(0, MaxBaseInTemporary) + "." + Tag + ".tmp";
}

// Whether the link Leaf in Dir leads to Target already.
bool LeadsTo(int Dir, const char* Leaf, const std::string& Target)
{
    char Text[PATH_MAX];
    const ssize_t N = ::readlinkat(Dir, Leaf, Text, sizeof Text);
    return N >= 0 && std::string(Text, static_cast<std::size_t>(N)) == Target;
}

enum class TPlaced { pDone, pAgain, pFailed };

// What stands at Leaf: nothing, a link, or something else (Error 0); or
// the system's reason why that cannot be told.
enum class TPlace { pFree, pLink, pTaken, pUnknown };

TPlace LookAtPlace(int Dir, const std::string& Leaf, int& Error)
{
    struct stat St {};
    if (::fstatat(Dir, Leaf.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0) {
        Error = 0;
        return S_ISLNK(St.st_mode) ? TPlace::pLink : TPlace::pTaken;
    }
    Error = errno;
    return Error == ENOENT ? TPlace::pFree : TPlace::pUnknown;
}

// After renameat2 failed: a file system without its flags (EINVAL) gets the
// plain rename, and the look before it must do; any other failure is the
// reason.
TPlaced RenameWithoutFlags(int Dir, const std::string& Leaf, const std::string& Temporary, int& Error)
{
    if (errno == EINVAL && ::renameat(Dir, Temporary.c_str(), Dir, Leaf.c_str()) == 0)
        return TPlaced::pDone;
    Error = errno;
    return TPlaced::pFailed;
}

// One try: the place looked at, then the new link renamed over it. Again
// when the place changed in between.
TPlaced PlaceOnce(int Dir, const std::string& Leaf, const std::string& Temporary, int& Error)
{
    const TPlace Place = LookAtPlace(Dir, Leaf, Error);
    if (Place == TPlace::pUnknown || Place == TPlace::pTaken)
        return TPlaced::pFailed; // someone else's (not replaced), or no telling
    if (Place == TPlace::pFree) {
        if (::renameat2(Dir, Temporary.c_str(), Dir, Leaf.c_str(), RENAME_NOREPLACE) == 0)
            return TPlaced::pDone;
        if (errno == EEXIST)
            return TPlaced::pAgain;
        return RenameWithoutFlags(Dir, Leaf, Temporary, Error);
    }
    // A link stands there: exchanged for the new one, and what came back
    // looked at; a link goes, anything else is put back.
    if (::renameat2(Dir, Temporary.c_str(), Dir, Leaf.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT)
            return TPlaced::pAgain; // gone in between
        return RenameWithoutFlags(Dir, Leaf, Temporary, Error);
    }
    if (LookAtPlace(Dir, Temporary, Error) == TPlace::pTaken) {
        ::renameat2(Dir, Temporary.c_str(), Dir, Leaf.c_str(), RENAME_EXCHANGE);
        return TPlaced::pAgain; // looked at again: now it is refused
    }
    ::unlinkat(Dir, Temporary.c_str(), 0);
    return TPlaced::pDone;
}

// Opens the folder of Name (made when missing) and sets Leaf to the
// link's own name; -1 with Reason set.
int OpenLinkFolder(const std::string& Name, std::string& Leaf, std::string& Reason)
{
    const std::size_t Slash = Name.rfind('/');
    const std::string Folder = Slash == std::string::npos ? "." : Name.substr(0, Slash == 0 ? 1 : Slash);
    Leaf = Name.substr(Slash == std::string::npos ? 0 : Slash + 1);
    if (Leaf.empty() || Leaf == "." || Leaf == "..") {
        Reason = SystemErrorText(EISDIR);
        return -1;
    }
    return OpenOutputFolder(Folder, Reason);
}

// A new link to Target beside Leaf under a temporary name; false with
// Error set.
bool MakeTemporaryLink(int Dir, const std::string& Leaf, const std::string& Target, std::string& Temporary,
                       int& Error)
{
    for (int Attempt = 0;; ++Attempt) {
        Temporary = TemporaryName(Leaf);
        if (::symlinkat(Target.c_str(), Dir, Temporary.c_str()) == 0)
            return true;
        if (errno != EEXIST || Attempt == Attempts) {
            Error = errno;
            return false;
        }
    }
}

} // namespace

bool PlaceLink(const std::string& Name, const std::string& Target, std::string& Reason)
{
    std::string Leaf;
    const int Dir = OpenLinkFolder(Name, Leaf, Reason);
    if (Dir < 0)
        return false;
    if (LeadsTo(Dir, Leaf.c_str(), Target)) {
        ::close(Dir);
        return true;
    }
    std::string Temporary;
    int Error = 0;
    if (!MakeTemporaryLink(Dir, Leaf, Target, Temporary, Error)) {
        ::close(Dir);
        Reason = SystemErrorText(Error);
        return false;
    }
    TPlaced Placed = TPlaced::pAgain;
    for (int Attempt = 0; Placed == TPlaced::pAgain && Attempt < Attempts; ++Attempt)
        Placed = PlaceOnce(Dir, Leaf, Temporary, Error);
    if (Placed != TPlaced::pDone) {
        ::unlinkat(Dir, Temporary.c_str(), 0);
        Reason = Error == 0 || Placed == TPlaced::pAgain ? NotALink : SystemErrorText(Error);
    }
    ::close(Dir);
    return Placed == TPlaced::pDone;
}

bool CanPlaceLink(const std::string& Name, const std::string& Target, std::string& Reason)
{
    std::string Leaf;
    const int Dir = OpenLinkFolder(Name, Leaf, Reason);
    if (Dir < 0)
        return false;
    int Error = 0;
    bool Can = LeadsTo(Dir, Leaf.c_str(), Target);
    if (!Can) {
        std::string Temporary;
        const TPlace Place = LookAtPlace(Dir, Leaf, Error);
        Can = (Place == TPlace::pFree || Place == TPlace::pLink) &&
              MakeTemporaryLink(Dir, Leaf, Target, Temporary, Error);
        if (Can)
            ::unlinkat(Dir, Temporary.c_str(), 0); // a trial only
        else
            Reason = Error == 0 ? NotALink : SystemErrorText(Error);
    }
    ::close(Dir);
    return Can;
}
