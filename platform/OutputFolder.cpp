#include "OutputFolder.h"

#include "FileSystem.h"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows in one name.
constexpr int MaxLinks = 40;

// Puts the parts of Path, in their order, before those already in Parts.
void PushParts(std::deque<std::string>& Parts, const std::string& Path)
{
    std::size_t End = Path.size();
    while (End > 0) {
        const std::size_t Slash = Path.rfind('/', End - 1);
        const std::size_t Begin = Slash == std::string::npos ? 0 : Slash + 1;
        if (End > Begin)
            Parts.push_front(Path.substr(Begin, End - Begin));
        if (Slash == std::string::npos)
            break;
        End = Slash;
    }
}

int OpenStart(const std::string& Path)
{
    return ::open(!Path.empty() && Path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens Part of Dir as it is: a link is opened itself, not followed.
int OpenPart(int Dir, const std::string& Part)
{
    return ::openat(Dir, Part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int OpenOutputFolder(const std::string& Folder, std::string& Reason)
{
    std::deque<std::string> Left;
    PushParts(Left, Folder);
    int Dir = OpenStart(Folder);
    int Error = Dir < 0 ? errno : 0;
    int Links = 0;
    while (Error == 0 && !Left.empty()) {
        const std::string Part = std::move(Left.front());
        Left.pop_front();
        if (Part == ".")
            continue;
        int Next = OpenPart(Dir, Part);
        if (Next < 0 && errno == ENOENT && (::mkdirat(Dir, Part.c_str(), 0777) == 0 || errno == EEXIST))
            Next = OpenPart(Dir, Part);
        struct stat St {};
        if (Next < 0 || ::fstat(Next, &St) != 0) {
            Error = errno;
            if (Next >= 0)
                ::close(Next);
            break;
        }
        if (S_ISDIR(St.st_mode)) {
            ::close(Dir);
            Dir = Next;
            continue;
        }
        if (!S_ISLNK(St.st_mode)) {
            ::close(Next);
            Error = ENOTDIR;
            break;
        }
        // The link's owner decides where it leads: only the administrator's
        // are followed. The owner is looked at and the target read through
        // the same descriptor, so the link cannot be swapped in between.
        if (St.st_uid != 0 && St.st_uid != ::geteuid()) {
            ::close(Next);
            ::close(Dir);
            Reason = "The folder " + Part + " is a symbolic link owned by another user.";
            return -1;
        }
        char Target[PATH_MAX];
        const ssize_t N = ++Links > MaxLinks ? (errno = ELOOP, -1) : ::readlinkat(Next, "", Target, sizeof Target);
        ::close(Next);
        if (N <= 0 || N == static_cast<ssize_t>(sizeof Target)) {
            Error = N < 0 ? errno : N == 0 ? ENOENT : ENAMETOOLONG;
            break;
        }
        const std::string To(Target, static_cast<std::size_t>(N));
        if (To[0] == '/') {
            ::close(Dir);
            Dir = OpenStart(To);
            if (Dir < 0) {
                Error = errno;
                break;
            }
        }
        PushParts(Left, To);
    }
    if (Error == 0)
        return Dir;
    if (Dir >= 0)
        ::close(Dir);
    Reason = SystemErrorText(Error);
    return -1;
}
