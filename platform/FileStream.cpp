#include "FileStream.h"

#include "Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

bool TryLock(int Handle, int Operation)
{
    int R;
    do
        R = ::flock(Handle, Operation | LOCK_NB);
    while (R != 0 && errno == EINTR);
    // File systems without flock support give no protection, but no failure either.
    return R == 0 || errno == ENOLCK || errno == EOPNOTSUPP;
}

namespace {

int OpenForReading(const std::string& FileName)
{
    const int Handle = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (Handle < 0)
        throw EFOpenError(FileName, SystemErrorText(errno));
    struct stat St {};
    if (::fstat(Handle, &St) != 0 || S_ISDIR(St.st_mode)) {
        const int Error = S_ISDIR(St.st_mode) ? EISDIR : errno;
        ::close(Handle);
        throw EFOpenError(FileName, SystemErrorText(Error));
    }
    if (!TryLock(Handle, LOCK_SH)) {
        ::close(Handle);
        throw EFOpenError(FileName, InUseText);
    }
    return Handle;
}

} // namespace

int CreateForWriting(const std::string& FileName)
{
    // Not O_TRUNC: the file is emptied only once the exclusive lock is ours,
    // so a file another stream is reading is never cut short. Devices and
    // FIFOs are neither locked nor emptied: a lock on /dev/null would shut
    // out every other run writing there.
    const int Handle = ::open(FileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (Handle < 0)
        throw EFCreateError(FileName, SystemErrorText(errno));
    struct stat St {};
    if (::fstat(Handle, &St) != 0 || !S_ISREG(St.st_mode))
        return Handle;
    if (!TryLock(Handle, LOCK_EX)) {
        ::close(Handle);
        throw EFCreateError(FileName, InUseText);
    }
    if (::ftruncate(Handle, 0) != 0) {
        const int Error = errno;
        ::close(Handle);
        throw EFCreateError(FileName, SystemErrorText(Error));
    }
    return Handle;
}

THandleStream::THandleStream(int Handle, bool OwnsHandle, std::string Name)
    : FHandle(Handle), FOwnsHandle(OwnsHandle), FName(std::move(Name))
{
}

THandleStream::~THandleStream()
{
    if (FOwnsHandle && FHandle >= 0)
        ::close(FHandle);
}

std::int32_t THandleStream::Read(void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    auto* P = static_cast<char*>(Buffer);
    std::size_t Done = 0;
    // Pipes and terminals deliver in pieces; keep reading until Count or the end.
    while (Done < static_cast<std::size_t>(Count)) {
        const ssize_t N = ::read(FHandle, P + Done, static_cast<std::size_t>(Count) - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            if (FName.empty())
                throw EReadError();
            throw EReadError(FName, errno);
        }
        if (N == 0)
            break;
        Done += static_cast<std::size_t>(N);
    }
    return static_cast<std::int32_t>(Done);
}

std::int32_t THandleStream::Write(const void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    const auto* P = static_cast<const char*>(Buffer);
    std::size_t Done = 0;
    while (Done < static_cast<std::size_t>(Count)) {
        const ssize_t N = ::write(FHandle, P + Done, static_cast<std::size_t>(Count) - Done);
        if (N < 0) {
            if (errno == EINTR)
                continue;
            if (!FName.empty())
                throw EWriteError(FName, errno);
            break; // a short count; WriteBuffer turns it into the write error
        }
        Done += static_cast<std::size_t>(N);
    }
    return static_cast<std::int32_t>(Done);
}

void THandleStream::WritePieces(const iovec* Pieces, std::size_t Count)
{
    std::size_t Done = 0;   // of Pieces[0]: a short write stops inside a piece
    for (;;) {
        while (Count > 0 && Done == 0 && Pieces[0].iov_len == 0) {
            ++Pieces;
            --Count;
        }
        if (Count == 0)
            return;
        iovec First = Pieces[0];
        if (Done > 0) {
            // The rest of a piece the system took only in part goes alone.
            First.iov_base = static_cast<char*>(First.iov_base) + Done;
            First.iov_len -= Done;
        }
        const int N = static_cast<int>(std::min<std::size_t>(Count, IOV_MAX));
        const ssize_t Written = Done > 0 ? ::write(FHandle, First.iov_base, First.iov_len)
                                         : ::writev(FHandle, Pieces, N);
        if (Written < 0) {
            if (errno == EINTR)
                continue;
            if (!FName.empty())
                throw EWriteError(FName, errno);
            throw EWriteError();
        }
        if (Written == 0)
            throw EWriteError();
        // Past the pieces written whole, into the one written in part.
        std::size_t Left = static_cast<std::size_t>(Written) + Done;
        Done = 0;
        while (Count > 0 && Left >= Pieces[0].iov_len) {
            Left -= Pieces[0].iov_len;
            ++Pieces;
            --Count;
        }
        Done = Left;
    }
}

std::int64_t THandleStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    int Whence = SEEK_SET;
    if (Origin == TSeekOrigin::soCurrent)
        Whence = SEEK_CUR;
    else if (Origin == TSeekOrigin::soEnd)
        Whence = SEEK_END;
    const off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
    if (R < 0)
        throw EStreamError("Stream seek error");
    return R;
}

std::int64_t THandleStream::Size()
{
    struct stat St {};
    if (::fstat(FHandle, &St) != 0 || !S_ISREG(St.st_mode))
        return 0; // pipes and terminals have no size
    return St.st_size;
}

void THandleStream::SetSize(std::int64_t NewSize)
{
    if (::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
        throw EStreamError("Stream size error");
}

bool THandleStream::IsRegularFile() const
{
    struct stat St {};
    return ::fstat(FHandle, &St) == 0 && S_ISREG(St.st_mode);
}

TFileIdentity THandleStream::Identity() const
{
    struct stat St {};
    if (::fstat(FHandle, &St) != 0)
        return {};
    return {St.st_dev, St.st_ino};
}

TFileStream::TFileStream(const std::string& FileName, TFileMode Mode)
    : THandleStream(Mode == TFileMode::fmCreate ? CreateForWriting(FileName)
                                                : OpenForReading(FileName),
                    true, FileName)
{
}
