// Questions about names in the file system.
#pragma once

#include <string>
#include <sys/types.h>

// Identifies a file independently of the names (links) that lead to it.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The name exists and is not a directory.
bool FileExists(const std::string& FileName);
bool DirectoryExists(const std::string& Name);
// The name leads to a regular file (links followed).
bool IsRegularFile(const std::string& Name);
// Removes a file; false when it could not be removed.
bool DeleteFile(const std::string& FileName);
// Fills Identity for an existing name (links followed); false if it doesn't exist.
bool GetFileIdentity(const std::string& FileName, TFileIdentity& Identity);
// Both names lead to the same existing file, also through hard or symbolic links.
bool SameFile(const std::string& A, const std::string& B);
// Both names lead to the same file once written: the same existing file, or
// the same last part of the name in the same existing folder ("out.log" and
// "./out.log"), whether or not the file exists yet.
bool SamePlace(const std::string& A, const std::string& B);
// The text the operating system gives for an error number.
std::string SystemErrorText(int ErrorCode);
