#include "PidFile.h"

#include "Exceptions.h"
#include "FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

TPidFile::TPidFile(std::string Name) : FName(std::move(Name))
{
    if (FName.empty())
        return;
    FText = std::to_string(::getpid()) + "\n";
    // A reader never sees a file half written.
    const std::string Temporary = FName + ".new";
    const int Handle = ::open(Temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (Handle < 0)
        throw EFCreateError(FName, SystemErrorText(errno));
    const bool Written = ::write(Handle, FText.data(), FText.size()) == static_cast<ssize_t>(FText.size());
    const int WriteError = errno;
    if (::close(Handle) != 0 || !Written || ::rename(Temporary.c_str(), FName.c_str()) != 0) {
        const int Error = !Written ? WriteError : errno;
        ::unlink(Temporary.c_str());
        throw EFCreateError(FName, SystemErrorText(Error));
    }
}

TPidFile::~TPidFile()
{
    if (FName.empty())
        return;
    std::ifstream In(FName, std::ios::binary);
    const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (Text == FText)
        ::unlink(FName.c_str());
}
