/*
 * Answers questions about names with stat, which follows symbolic links, so each answer is about
 * the file a name finally leads to; SamePlace builds on SameFile and SplitName to also match names
 * whose file does not exist yet.
 */
#include "FileSystem.h"

#include "Exceptions.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const std::string& FileName)
{
    struct stat St {};
    return ::stat(FileName.c_str(), &St) == 0 && !S_ISDIR(St.st_mode);
}

bool DirectoryExists(const std::string& Name)
{
    struct stat St {};
    return ::stat(Name.c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

bool IsRegularFile(const std::string& Name)
{
    struct stat St {};
    return ::stat(Name.c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool DeleteFile(const std::string& FileName)
{
    return ::unlink(FileName.c_str()) == 0;
}

bool GetFileIdentity(const std::string& FileName, TFileIdentity& Identity)
{
    struct stat St {};
    if (::stat(FileName.c_str(), &St) != 0)
        return false;
    Identity = {St.st_dev, St.st_ino};
    return true;
}

bool SameFile(const std::string& A, const std::string& B)
{
    TFileIdentity IdA, IdB;
    return GetFileIdentity(A, IdA) && GetFileIdentity(B, IdB) && IdA == IdB;
}

namespace {

// The folder and the last part of Name; false for a name that ends in a
// folder ("logs/", "logs/.").
bool SplitName(const std::string& Name, std::string& Folder, std::string& Leaf)
{
    const std::size_t Slash = Name.find_last_of('/');
    Leaf = Slash == std::string::npos ? Name : Name.substr(Slash + 1);
    // The folder of "out.log" is ".", of "/out.log" is "/", and of "a/b/out.log" is "a/b".
    Folder = Slash == std::string::npos ? "." : Slash == 0 ? "/" : Name.substr(0, Slash);
    // A trailing slash leaves Leaf empty, and "." or ".." name a folder rather than a file, so no
    // last part can be compared.
    return !Leaf.empty() && Leaf != "." && Leaf != "..";
}

} // namespace

bool SamePlace(const std::string& A, const std::string& B)
{
    if (SameFile(A, B))
        return true;
    std::string FolderA, LeafA, FolderB, LeafB;
    return SplitName(A, FolderA, LeafA) && SplitName(B, FolderB, LeafB) && LeafA == LeafB &&
           SameFile(FolderA, FolderB);
}

std::string SystemErrorText(int ErrorCode)
{
    std::string Text = std::strerror(ErrorCode);
    // Adds a full stop so the reason reads as a sentence after the texts of EFOpenError and
    // EFCreateError.
    if (!Text.empty() && Text.back() != '.')
        Text += '.';
    return Text;
}

std::string WithReason(const std::string& Text, const std::string& Name, int ErrorCode)
{
    return Text + ": " + Name + ": " + std::strerror(ErrorCode);
}
