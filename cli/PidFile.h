// The file that tells others (logrotate's postrotate) which process to send
// SIGHUP: written when a live run has started, removed when it ends, and
// locked while the run lasts, so that a file left behind by a run that was
// killed (whose process ID may belong to another process by now) is told
// apart from the file of a running one.
#pragma once

#include <string>

class TPidFile {
public:
    // Writes this process's ID and a line break to Name, whole: into a new
    // file of a name of its own beside it, locked (flock, exclusive), then
    // renamed over Name. An empty Name writes nothing. Fails with
    // EFCreateError.
    explicit TPidFile(std::string Name);
    // Removes the file unless another process has put a file of its own
    // there since (a second run started with the same name); then lets go
    // of the lock.
    ~TPidFile();
    TPidFile(const TPidFile&) = delete;
    TPidFile& operator=(const TPidFile&) = delete;

private:
    std::string FName;
    int FHandle = -1;
};
