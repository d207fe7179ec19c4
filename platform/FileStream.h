// Byte streams over files and over descriptors the process already has.
#pragma once

#include "FileSystem.h"
#include "Stream.h"

#include <string>
#include <sys/uio.h>

// How a TFileStream opens its file.
enum class TFileMode {
    // Read only; other readers are welcome, writers are shut out.
    fmOpenReadDenyWrite,
    // Created, or emptied if it exists; held exclusively while open.
    fmCreate,
};

// A stream over a descriptor. Reads and writes go straight to the system;
// callers buffer. A read failure raises EReadError instead of passing for
// the end of the data.
class THandleStream : public TStream {
public:
    // Wraps Handle; the stream closes it only when OwnsHandle is set. With a
    // Name, a read or write the system refuses fails with that name and the
    // system's reason; without one, a refused write is a short count.
    explicit THandleStream(int Handle, bool OwnsHandle = false, std::string Name = {});
    ~THandleStream() override;

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Writes the pieces one after another, in as few calls as the system
    // takes; a refused write fails as WriteBuffer does.
    void WritePieces(const iovec* Pieces, std::size_t Count);
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t NewSize) override;

    int Handle() const { return FHandle; }
    // A regular file, as opposed to a pipe, a device or a socket.
    bool IsRegularFile() const;
    // Device and inode of the open file.
    TFileIdentity Identity() const;

protected:
    int FHandle;
    bool FOwnsHandle;
    std::string FName;
};

// What a file held by another stream of this program is refused with.
inline const char* const InUseText = "The file is being used by another process.";

// Takes an flock (LOCK_SH or LOCK_EX) without waiting; false if another
// holder shuts us out. File systems without locks give no protection, but
// no failure either.
bool TryLock(int Handle, int Operation);

// Opens FileName for writing, created if missing, under an exclusive lock;
// a regular file is emptied once the lock is held. Fails with EFCreateError.
int CreateForWriting(const std::string& FileName);

// A named file, opened in one of the modes above. Sharing rules are kept with
// advisory locks: a reader holds a shared lock, a writer an exclusive one,
// so two streams of this program never read and write the same file at once.
class TFileStream : public THandleStream {
public:
    TFileStream(const std::string& FileName, TFileMode Mode);

    const std::string& FileName() const { return FName; }
};
