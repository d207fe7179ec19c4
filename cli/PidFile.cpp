#include "PidFile.h"

#include "Exceptions.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TPidFile::TPidFile(std::string Name) : FName(std::move(Name))
{
    if (FName.empty())
        return;
    const std::string Text = std::to_string(::getpid()) + "\n";
    // A reader never sees a file half written. The file is made new under a
    // name nobody could know before: a file planted beside the pid file (in
    // a folder others may write) is never written through, so nobody else
    // owns the file that logrotate then believes.
    std::string Temporary = FName + ".XXXXXX";
    FHandle = ::mkostemp(Temporary.data(), O_CLOEXEC);
    if (FHandle < 0)
        throw EFCreateError(FName, SystemErrorText(errno));
    int Error = 0;
    if (::fchmod(FHandle, 0644) != 0 || ::flock(FHandle, LOCK_EX | LOCK_NB) != 0) {
        Error = errno;
    } else if (const ssize_t N = ::write(FHandle, Text.data(), Text.size()); N != static_cast<ssize_t>(Text.size())) {
        Error = N < 0 ? errno : EIO;
    } else if (::rename(Temporary.c_str(), FName.c_str()) != 0) {
        Error = errno;
    }
    if (Error != 0) {
        ::unlink(Temporary.c_str());
        ::close(FHandle);
        throw EFCreateError(FName, SystemErrorText(Error));
    }
}

TPidFile::~TPidFile()
{
    if (FHandle < 0)
        return;
    struct stat Mine, There;
    if (::fstat(FHandle, &Mine) == 0 && ::lstat(FName.c_str(), &There) == 0 && Mine.st_dev == There.st_dev &&
        Mine.st_ino == There.st_ino)
        ::unlink(FName.c_str());
    ::close(FHandle); // only now: the file is never there unlocked
}
