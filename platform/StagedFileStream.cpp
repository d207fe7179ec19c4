#include "StagedFileStream.h"

#include "Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Longest part of the target's name kept in the temporary name, so that the
// temporary name stays within the file system's limit for one name.
constexpr std::size_t MaxBaseInTemporary = 200;

std::string FolderOf(const std::string& Name)
{
    const std::size_t Slash = Name.rfind('/');
    if (Slash == std::string::npos)
        return std::string();
    return Name.substr(0, Slash + 1);
}

// ".NAME.XXXXXX.tmp" beside NAME: hidden, and clearly not a finished log.
std::string TemporaryNameFor(const std::string& Target)
{
    static thread_local std::mt19937_64 Rng{std::random_device{}()};
    static const char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string Folder = FolderOf(Target);
    std::string Name = "." + Target.substr(Folder.size()).substr(0, MaxBaseInTemporary) + ".";
    for (int I = 0; I < 6; ++I)
        Name += Letters[Rng() % (sizeof Letters - 1)];
    return Folder + Name + ".tmp";
}

int Reopen(const std::string& Name, int Flags)
{
    int Handle;
    do
        Handle = ::open(Name.c_str(), Flags | O_CLOEXEC, 0666);
    while (Handle < 0 && errno == EINTR);
    return Handle;
}

} // namespace

TStagedFileStream::TStagedFileStream(const std::string& FileName, TOutputMode Mode)
    : THandleStream(-1, true, FileName), FWorking(FileName)
{
    struct stat St {};
    const bool Exists = ::stat(FileName.c_str(), &St) == 0;
    if (Exists && S_ISDIR(St.st_mode))
        throw EFCreateError(FileName, SystemErrorText(EISDIR));
    if (Exists && !S_ISREG(St.st_mode)) {
        FDirect = true;
        FHandle = CreateForWriting(FileName);
        return;
    }
    if (Exists) {
        // The old file is refused as it was when it was written in place:
        // when it may not be written, or another stream holds it.
        if (::faccessat(AT_FDCWD, FileName.c_str(), W_OK, AT_EACCESS) != 0)
            throw EFCreateError(FileName, SystemErrorText(errno));
        const int Lock = Reopen(FileName, Mode == TOutputMode::omAppend ? O_WRONLY | O_APPEND : O_RDONLY);
        if (Lock < 0 && Mode == TOutputMode::omAppend)
            throw EFCreateError(FileName, SystemErrorText(errno));
        if (Lock >= 0 && !TryLock(Lock, LOCK_EX)) {
            ::close(Lock);
            throw EFCreateError(FileName, InUseText);
        }
        if (Mode == TOutputMode::omAppend) {
            struct stat Now {};
            ::fstat(Lock, &Now);
            FHandle = Lock;
            FAppendFrom = Now.st_size;
            FToken = TPendingFiles::AddAppended(FileName, FAppendFrom);
            return;
        }
        FTargetLock = Lock;
    }
    try {
        CreateTemporary(Exists ? &St : nullptr);
    } catch (...) {
        ReleaseTargetLock();
        throw;
    }
}

// The temporary file gets the permissions of the file it will replace, or
// those of a new file (0666 less the umask).
void TStagedFileStream::CreateTemporary(const struct stat* Replaced)
{
    const auto Hold = TPendingFiles::Hold(); // made and listed as one step
    for (int Attempt = 0;; ++Attempt) {
        FWorking = TemporaryNameFor(FName);
        FHandle = Reopen(FWorking, O_WRONLY | O_CREAT | O_EXCL);
        if (FHandle >= 0)
            break;
        if (errno != EEXIST || Attempt == 100)
            throw EFCreateError(FName, SystemErrorText(errno));
    }
    FToken = TPendingFiles::AddTemporary(FWorking);
    if (Replaced && ::fchmod(FHandle, Replaced->st_mode & 07777) != 0) {
        const int Error = errno;
        Discard();
        throw EFCreateError(FName, SystemErrorText(Error));
    }
}

TStagedFileStream::~TStagedFileStream()
{
    Discard();
}

void TStagedFileStream::CloseHandle()
{
    if (FHandle < 0)
        return;
    const int Handle = FHandle;
    FHandle = -1;
    // Some file systems report a failed write only here.
    if (::close(Handle) != 0 && errno != EINTR)
        throw EWriteError(FName, errno);
}

void TStagedFileStream::Finish()
{
    if (FState != TState::sOpen)
        return;
    FState = TState::sFinished;
    CloseHandle();
}

void TStagedFileStream::Commit()
{
    if (FState == TState::sDone)
        return;
    Finish();
    if (!FDirect && FAppendFrom < 0) {
        const auto Hold = TPendingFiles::Hold();
        if (::rename(FWorking.c_str(), FName.c_str()) != 0)
            throw EFCreateError(FName, SystemErrorText(errno)); // the destructor removes it
    }
    FState = TState::sDone;
    TPendingFiles::Remove(FToken);
    ReleaseTargetLock();
}

void TStagedFileStream::Discard() noexcept
{
    if (FState == TState::sDone)
        return;
    FState = TState::sDone;
    if (FAppendFrom >= 0)
        (void)::truncate(FName.c_str(), static_cast<off_t>(FAppendFrom));
    if (FHandle >= 0)
        ::close(FHandle);
    FHandle = -1;
    if (!FDirect && FAppendFrom < 0)
        ::unlink(FWorking.c_str());
    TPendingFiles::Remove(FToken);
    ReleaseTargetLock();
}

// The lock on a replaced target goes too: thousands of suspended outputs
// must not hold a descriptor each.
void TStagedFileStream::Suspend()
{
    if (FState != TState::sOpen)
        return;
    CloseHandle();
    ReleaseTargetLock();
}

void TStagedFileStream::ReleaseTargetLock() noexcept
{
    if (FTargetLock >= 0)
        ::close(FTargetLock);
    FTargetLock = -1;
}

void TStagedFileStream::Resume()
{
    if (FState != TState::sOpen || FHandle >= 0)
        return;
    FHandle = Reopen(FWorking, O_WRONLY | O_APPEND);
    if (FHandle < 0)
        throw EFCreateError(FName, SystemErrorText(errno));
}
