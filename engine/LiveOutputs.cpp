#include "LiveOutputs.h"

#include "Exceptions.h"
#include "FileSystem.h"
#include "OutputFolder.h"
#include "OutputSet.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Gathered records of working outputs, all together, before every output
// writes what it has.
constexpr std::size_t GatherBudget = 8 * 1024 * 1024;

void Unlock(int Fd)
{
    while (::flock(Fd, LOCK_UN) != 0 && errno == EINTR) {
    }
}

bool TryLock(int Fd)
{
    int Result;
    while ((Result = ::flock(Fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return Result == 0;
}

// A writer killed in the middle of a write (SIGKILL ends a large write at a
// page boundary) leaves part of a record behind, which nothing else would
// end: every writer of these files ends each write with a line break and
// holds the lock while it writes. Under the lock, such a tail is cut back
// to the last line break. Size is the file's size, updated; Cut tells how
// many bytes went (empty when none did). False when the file cannot be read
// or cut, with errno set, or when its tail holds no break within
// MaxUnfinished, errno then 0: a killed write leaves part of one record,
// while a sparse file of a terabyte without a break, planted by whoever
// can write the folder, would keep the run reading it for an hour.
constexpr off_t MaxUnfinished = 1024 * 1024;

bool CutPartialRecord(int Fd, off_t& Size, std::string& Cut)
{
    if (Size == 0)
        return true;
    char Block[65536];
    ssize_t N;
    while ((N = ::pread(Fd, Block, 1, Size - 1)) < 0 && errno == EINTR) {
    }
    if (N < 0 && errno == EBADF)
        return true; // opened for writing only: the tail cannot be looked at
    if (N != 1)
        return N >= 0 ? (errno = EIO, false) : false;
    if (Block[0] == '\n')
        return true;
    off_t End = Size - 1;
    while (End > 0) {
        if (Size - End > MaxUnfinished)
            return (errno = 0, false);
        const off_t From = End > static_cast<off_t>(sizeof Block) ? End - static_cast<off_t>(sizeof Block) : 0;
        while ((N = ::pread(Fd, Block, static_cast<std::size_t>(End - From), From)) < 0 && errno == EINTR) {
        }
        if (N != End - From)
            return N >= 0 ? (errno = EIO, false) : false;
        if (const void* Break = ::memrchr(Block, '\n', static_cast<std::size_t>(N))) {
            End = From + (static_cast<const char*>(Break) - Block) + 1;
            break;
        }
        End = From;
    }
    if (::ftruncate(Fd, End) != 0)
        return false;
    Cut = std::to_string(Size - End);
    Size = End;
    return true;
}

} // namespace

TLiveOutputs::TLiveOutputs(TLiveOutputOptions Options) : FOptions(std::move(Options))
{
    if (FOptions.MaxOpen == 0)
        FOptions.MaxOpen = TOutputSet::DefaultMaxOpen(false);
}

TLiveOutputs::~TLiveOutputs()
{
    for (auto& Output : FOutputs)
        if (Output->Fd >= 0)
            ::close(Output->Fd);
}

std::size_t TLiveOutputs::Get(const std::string& Name, int Descriptor)
{
    const auto Found = FByName.find(Name);
    if (Found != FByName.end())
        return Found->second;
    auto Output = std::make_unique<TOutput>();
    Output->Name = Name;
    Output->Given = Descriptor;
    const std::size_t Index = FOutputs.size();
    FOutputs.push_back(std::move(Output));
    FByName.emplace(Name, Index);
    return Index;
}

void TLiveOutputs::Append(std::size_t Index, const char* Data, std::size_t Size)
{
    TOutput& Output = *FOutputs[Index];
    if (Output.Failing) {
        // Room first, so the hold never grows past its bound. It grows as
        // it fills, never beyond the bound: a full disk fails every output
        // at once, and room for the whole bound each would be address
        // space in the gigabytes.
        while (FHeldBytes + Size > FOptions.HoldLimit && !Output.Pending.empty())
            DropOldest(Output, Size);
        const std::size_t Needed = Output.Pending.size() + Size;
        if (Needed > Output.Pending.capacity())
            Output.Pending.reserve(std::min(std::max(Needed, Output.Pending.capacity() * 2), FOptions.HoldLimit));
        Output.Pending.append(Data, Size);
        FPendingBytes += Size;
        FHeldBytes += Size;
        while (FHeldBytes > FOptions.HoldLimit && !Output.Pending.empty())
            DropOldest(Output, 0); // a piece larger than the whole hold
        return;
    }
    const TClock::time_point Now = TClock::now();
    if (!Output.Pending.empty() && Output.Pending.size() + Size > GatherPiece)
        if (!WriteOut(Output, Index, Now)) {
            Append(Index, Data, Size); // now held
            return;
        }
    if (Output.Pending.empty() && Size >= GatherPiece) {
        // A large piece goes as it is, without a copy.
        if (WriteOut(Output, Index, Now, Data, Size))
            return;
        Append(Index, Data, Size); // now held
        return;
    }
    if (Output.Pending.empty()) {
        FGathering.push_back(Index);
        Output.Pending.reserve(GatherPiece); // and no more: a fuller one is written first
    }
    Output.Pending.append(Data, Size);
    FPendingBytes += Size;
    if (Output.Pending.size() >= GatherPiece)
        WriteOut(Output, Index, Now);
    if (FPendingBytes - FHeldBytes > GatherBudget)
        Flush();
}

void TLiveOutputs::Flush(bool Force)
{
    const TClock::time_point Now = TClock::now();
    std::vector<std::size_t> Gathering;
    Gathering.swap(FGathering);
    for (const std::size_t Index : Gathering) {
        TOutput& Output = *FOutputs[Index];
        if (!Output.Failing)
            WriteOut(Output, Index, Now);
    }
    Gathering.clear();
    if (FGathering.empty())
        FGathering.swap(Gathering); // keeps the capacity
    for (auto It = FFailing.begin(); It != FFailing.end();) {
        const std::size_t Index = *It++; // a recovered output leaves the list
        TOutput& Output = *FOutputs[Index];
        if (Force || Now >= Output.NextRetry)
            WriteOut(Output, Index, Now);
    }
}

void TLiveOutputs::Tick()
{
    Flush();
    const TClock::time_point Now = TClock::now();
    for (auto It = FOpen.begin(); It != FOpen.end();) {
        TOutput& Output = *FOutputs[*It++];
        if (Now - Output.LastWrite >= FOptions.IdleClose && Output.Pending.empty())
            CloseFile(Output);
    }
}

void TLiveOutputs::CloseAll()
{
    Flush(true);
    while (!FOpen.empty())
        CloseFile(*FOutputs[FOpen.front()]);
}

void TLiveOutputs::Finish()
{
    CloseAll();
    for (const std::size_t Index : FFailing) {
        TOutput& Output = *FOutputs[Index];
        const std::int64_t Lost = std::count(Output.Pending.begin(), Output.Pending.end(), '\n');
        Output.DroppedHere += Lost;
        FDropped += Lost;
        FPendingBytes -= Output.Pending.size();
        FHeldBytes -= Output.Pending.size();
        Output.Pending.clear();
        ReportDrops(Output);
    }
    FFailing.clear();
}

bool TLiveOutputs::Open(TOutput& Output, std::size_t Index, std::string& Reason)
{
    while (FOpen.size() >= FOptions.MaxOpen)
        CloseFile(*FOutputs[FOpen.back()]);
    struct stat St {};
    if (Output.Given >= 0) {
        Output.Fd = ::fcntl(Output.Given, F_DUPFD_CLOEXEC, 0);
        if (Output.Fd < 0 || ::fstat(Output.Fd, &St) != 0) {
            Reason = WithReason("Stream write error", Output.Name, errno);
            if (Output.Fd >= 0)
                ::close(Output.Fd);
            Output.Fd = -1;
            return false;
        }
    } else {
        const std::size_t Slash = Output.Name.rfind('/');
        const std::string Folder = Slash == std::string::npos ? "." : Output.Name.substr(0, Slash == 0 ? 1 : Slash);
        const char* const Leaf = Output.Name.c_str() + (Slash == std::string::npos ? 0 : Slash + 1);
        const int Dir = OpenOutputFolder(Folder, Reason);
        if (Dir < 0) {
            Reason = EFCreateError(Output.Name, Reason).Message();
            return false;
        }
        // 0666 less the umask, as every program that makes a log. Read as
        // well as written: the lock holder looks at the file's end. Never
        // through a link, and without waiting in open for a FIFO's reader
        // or a device.
        constexpr int Flags = O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        Output.Fd = ::openat(Dir, Leaf, O_RDWR | Flags, 0666);
        if (Output.Fd < 0 && errno == EACCES)
            Output.Fd = ::openat(Dir, Leaf, O_WRONLY | Flags, 0666);
        int Error = errno;
        ::close(Dir);
        if (Output.Fd >= 0 && ::fstat(Output.Fd, &St) != 0) {
            Error = errno;
            ::close(Output.Fd);
            Output.Fd = -1;
        }
        if (Output.Fd >= 0 && !S_ISREG(St.st_mode)) {
            ::close(Output.Fd);
            Output.Fd = -1;
            Error = ENXIO;
        }
        if (Output.Fd < 0) {
            // ENXIO: a FIFO without a reader, a socket, or a device.
            Reason = EFCreateError(Output.Name, Error == ELOOP   ? "Is a symbolic link."
                                                : Error == ENXIO ? "Not a regular file."
                                                                 : SystemErrorText(Error))
                         .Message();
            return false;
        }
        ::fcntl(Output.Fd, F_SETFL, ::fcntl(Output.Fd, F_GETFL) & ~O_NONBLOCK);
    }
    Output.Regular = S_ISREG(St.st_mode);
    // Standard output redirected with > writes at its own offset, which a
    // file cut short (a failed write cut back, copytruncate) leaves behind
    // the end: the gap would read as NUL bytes.
    Output.Seeks = Output.Regular && (::fcntl(Output.Fd, F_GETFL) & O_APPEND) == 0;
    Output.End = -1;
    FOpen.push_front(Index);
    Output.InOpen = FOpen.begin();
    return true;
}

// Takes the exclusive lock of Output's file. Another writer holds it for one
// write, so a working output waits a little for it; a failing one, and any
// once this second's waiting is spent, does not. False when it cannot be
// had.
bool TLiveOutputs::Lock(const TOutput& Output)
{
    if (TryLock(Output.Fd))
        return true;
    if (errno != EWOULDBLOCK || Output.Failing)
        return false;
    TClock::time_point Now = TClock::now();
    if (Now >= FLockWaitRenewal) {
        FLockWaitLeft = FOptions.LockWaitPerSecond;
        FLockWaitRenewal = Now + std::chrono::seconds(1);
    }
    const TClock::time_point Until = Now + std::min<TClock::duration>(FOptions.LockWait, FLockWaitLeft);
    const TClock::time_point Start = Now;
    bool Locked = false;
    for (auto Pause = std::chrono::microseconds(100); !Locked && Now < Until;
         Pause = std::min(Pause * 2, std::chrono::microseconds(5000))) {
        std::this_thread::sleep_for(std::min<TClock::duration>(Pause, Until - Now));
        Locked = TryLock(Output.Fd);
        if (!Locked && errno != EWOULDBLOCK)
            return false;
        Now = TClock::now();
    }
    FLockWaitLeft -= std::min<TClock::duration>(FLockWaitLeft, Now - Start);
    errno = EWOULDBLOCK;
    return Locked;
}

void TLiveOutputs::CloseFile(TOutput& Output)
{
    if (Output.Fd < 0)
        return;
    ::close(Output.Fd);
    Output.Fd = -1;
    FOpen.erase(Output.InOpen);
    if (Output.Pending.empty())
        std::string().swap(Output.Pending); // an output at rest holds no memory
}

// Writes the gathered records of Output, or Data when given (Output then
// has none gathered); false when they could not be written.
bool TLiveOutputs::WriteOut(TOutput& Output, std::size_t Index, TClock::time_point Now, const char* Data,
                            std::size_t Size)
{
    if (!Data) {
        Data = Output.Pending.data();
        Size = Output.Pending.size();
    }
    if (Size == 0)
        return true;
    std::string Reason;
    for (bool Again = true;; Again = false) {
        if (Output.Fd < 0) {
            if (!Open(Output, Index, Reason)) {
                Fail(Output, Index, Reason, Now);
                return false;
            }
        } else if (Output.InOpen != FOpen.begin()) {
            FOpen.splice(FOpen.begin(), FOpen, Output.InOpen);
        }
        const TWriteResult Result = WriteLocked(Output, Data, Size, Reason);
        if (Result == TWriteResult::wrWritten)
            break;
        // The next try opens the name anew: the folder may have come back.
        CloseFile(Output);
        if (Result == TWriteResult::wrRemoved && Again)
            continue; // removed behind our back, its folder perhaps too: made anew
        if (Result == TWriteResult::wrRemoved)
            Reason = WithReason("Stream write error", Output.Name, ENOENT);
        Fail(Output, Index, Reason, Now);
        return false;
    }
    Output.LastWrite = Now;
    if (!Output.Written) {
        Output.Written = true;
        ++FWrittenFiles;
    }
    FPendingBytes -= Output.Pending.size();
    if (Output.Failing) {
        FHeldBytes -= Output.Pending.size();
        Recover(Output);
    }
    Output.Pending.clear();
    if (FOptions.OnWritten)
        FOptions.OnWritten(Index);
    return true;
}

// One write of every gathered record under an exclusive lock of the file;
// on failure the file is cut back to where it ended before, under the same
// lock, and Reason tells why. A file removed since it was opened is not
// written (wrRemoved): nobody could read it there.
TLiveOutputs::TWriteResult TLiveOutputs::WriteLocked(TOutput& Output, const char* Data, std::size_t Size,
                                                     std::string& Reason)
{
    off_t Before = 0;
    if (Output.Regular) {
        if (!Lock(Output)) {
            Reason = errno == EWOULDBLOCK ? "Stream write error: " + Output.Name + ": Locked by another process"
                                          : WithReason("Stream write error", Output.Name, errno);
            return TWriteResult::wrFailed;
        }
        // Under the lock: the end no other writer moves until we let go.
        struct stat St {};
        if (::fstat(Output.Fd, &St) != 0) {
            Reason = WithReason("Stream write error", Output.Name, errno);
            Unlock(Output.Fd);
            return TWriteResult::wrFailed;
        }
        if (St.st_nlink == 0) {
            Unlock(Output.Fd);
            return TWriteResult::wrRemoved;
        }
        Before = St.st_size;
        // Where our own last write ended, a record ended; elsewhere the
        // tail is looked at.
        std::string Cut;
        if (Before != Output.End && !CutPartialRecord(Output.Fd, Before, Cut)) {
            Reason = errno != 0 ? WithReason("Stream write error", Output.Name, errno)
                                : "Stream write error: " + Output.Name + ": Ends in an unfinished record of over 1 MiB";
            Unlock(Output.Fd);
            return TWriteResult::wrFailed;
        }
        if (!Cut.empty())
            Report("Cut back " + Cut + " bytes of an unfinished record at the end of " + Output.Name);
        if (Output.Seeks && ::lseek(Output.Fd, Before, SEEK_SET) < 0) {
            Reason = WithReason("Stream write error", Output.Name, errno);
            Unlock(Output.Fd);
            return TWriteResult::wrFailed;
        }
    }
    std::size_t Left = Size;
    int Error = 0;
    while (Left > 0) {
        const ssize_t Done = ::write(Output.Fd, Data, Left);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            Error = errno;
            break;
        }
        if (Done == 0) {
            Error = ENOSPC;
            break;
        }
        Data += Done;
        Left -= static_cast<std::size_t>(Done);
    }
    Output.End = -1;
    if (Error != 0 && Output.Regular && Left < Size)
        while (::ftruncate(Output.Fd, Before) != 0 && errno == EINTR) {
        }
    else if (Error == 0 && Output.Regular)
        Output.End = Before + static_cast<off_t>(Size);
    if (Output.Regular)
        Unlock(Output.Fd);
    if (Error != 0) {
        Reason = WithReason("Stream write error", Output.Name, Error);
        return TWriteResult::wrFailed;
    }
    return TWriteResult::wrWritten;
}

void TLiveOutputs::Fail(TOutput& Output, std::size_t Index, const std::string& Reason, TClock::time_point Now)
{
    if (!Output.Failing) {
        Output.Failing = true;
        FHeldBytes += Output.Pending.size();
        FFailing.push_back(Index);
        Output.InFailing = std::prev(FFailing.end());
    }
    Output.NextRetry = Now + FOptions.RetryInterval;
    // Once per interval, whatever the reason: a file that fails while open
    // often fails to open on the next try.
    if (Now >= Output.NextReport) {
        Report(Reason);
        Output.NextReport = Now + FOptions.ReportInterval;
    }
    while (FHeldBytes > FOptions.HoldLimit && !Output.Pending.empty())
        DropOldest(Output, 0);
}

void TLiveOutputs::Recover(TOutput& Output)
{
    Output.Failing = false;
    std::string().swap(Output.Pending); // the room grown for the hold
    FFailing.erase(Output.InFailing);
    // NextReport stays: a file that fails on and off (a lock taken and
    // let go on purpose) is still reported once a minute.
    ReportDrops(Output);
}

// Drops the oldest held records of Output to make room for Incoming more
// bytes; at least an eighth of the hold goes at once, so a flood does not
// move the held bytes for every piece.
void TLiveOutputs::DropOldest(TOutput& Output, std::size_t Incoming)
{
    const std::size_t Wanted = FHeldBytes + Incoming;
    const std::size_t Over = Wanted - std::min(Wanted, FOptions.HoldLimit);
    const std::size_t Want = std::min(Output.Pending.size(), std::max(Over, FOptions.HoldLimit / 8));
    std::size_t Cut = Want == 0 ? 0 : Output.Pending.find('\n', Want - 1);
    Cut = Cut == std::string::npos ? Output.Pending.size() : Cut + 1;
    const std::int64_t Records = std::count(Output.Pending.begin(), Output.Pending.begin() + Cut, '\n');
    Output.Pending.erase(0, Cut);
    FPendingBytes -= Cut;
    FHeldBytes -= Cut;
    Output.DroppedHere += Records;
    FDropped += Records;
}

void TLiveOutputs::ReportDrops(TOutput& Output)
{
    if (Output.DroppedHere == 0)
        return;
    Report("Dropped " + std::to_string(Output.DroppedHere) + " records of " + Output.Name +
           " that could not be written");
    Output.DroppedHere = 0;
}

void TLiveOutputs::Report(const std::string& Line)
{
    if (FOptions.OnReport)
        FOptions.OnReport(Line);
    else
        std::cerr << Line << std::endl;
}
