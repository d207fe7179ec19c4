// An output file that is replaced only when it is complete. It is written
// under a temporary name in the target's own folder and renamed over the
// target by Commit; without Commit it is removed again, and an existing
// target stays exactly as it was. An output that is appended to is written
// in place and cut back to its old size unless committed. A target that is
// not a regular file (a device, a FIFO) is written directly, as it must be.
#pragma once

#include "FileStream.h"
#include "PendingFiles.h"

#include <cstdint>
#include <string>

enum class TOutputMode {
    omReplace, // a new file, or the existing one replaced
    omAppend,  // added to the existing file (created if missing)
};

class TStagedFileStream : public THandleStream {
public:
    // Fails with EFCreateError naming FileName. Failures of writes name it too.
    explicit TStagedFileStream(const std::string& FileName, TOutputMode Mode = TOutputMode::omReplace);
    // Undoes an output that was not committed.
    ~TStagedFileStream() override;

    // Closes the file, reporting what the system reports on closing. After
    // this only Commit or the destructor may follow. Only the first call acts.
    void Finish();
    // Finishes and puts the output in place: renames the temporary file over
    // the target, or keeps what was appended.
    void Commit();
    // Removes the temporary file or cuts the appended file back.
    void Discard() noexcept;

    // Lets go of the descriptor between writes, for runs with more outputs
    // than descriptors, and takes it back. The output stays pending.
    void Suspend();
    void Resume();
    bool Suspended() const { return FHandle < 0 && FState == TState::sOpen; }

    const std::string& TargetName() const { return FName; }
    // The name written to until Commit; the target itself where the output
    // is written in place.
    const std::string& WorkingName() const { return FWorking; }
    // The target is not a regular file and is written directly.
    bool Direct() const { return FDirect; }

private:
    void CreateTemporary(const struct stat* Replaced);
    void CloseHandle();
    void ReleaseTargetLock() noexcept;

    enum class TState { sOpen, sFinished, sDone };
    std::string FWorking;
    bool FDirect = false;
    std::int64_t FAppendFrom = -1;     // appending: the target's size before
    int FTargetLock = -1;              // replacing: holds the old target locked
    TPendingFiles::TToken FToken = 0;
    TState FState = TState::sOpen;
};
