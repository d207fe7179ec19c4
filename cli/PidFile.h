// The file that tells others (logrotate's postrotate) which process to send
// SIGHUP: written when a live run has started, removed when it ends.
#pragma once

#include <string>

class TPidFile {
public:
    // Writes this process's ID and a line break to Name, whole: under a
    // temporary name, renamed over Name. An empty Name writes nothing.
    // Fails with EFCreateError.
    explicit TPidFile(std::string Name);
    // Removes the file unless another process has written its own ID to it
    // since (a second run started with the same file).
    ~TPidFile();
    TPidFile(const TPidFile&) = delete;
    TPidFile& operator=(const TPidFile&) = delete;

private:
    std::string FName;
    std::string FText;
};
