// The folders of live outputs, walked one by one: missing ones are made,
// the administrator's links are followed, another user's are not, however
// deep they lie behind a followed one.
#include "OutputFolder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Where Folder leads, or the reason it does not.
std::string Walk(const std::string& Folder)
{
    std::string Reason;
    const int Fd = OpenOutputFolder(Folder, Reason);
    if (Fd < 0)
        return Reason;
    struct stat Opened {};
    ::fstat(Fd, &Opened);
    ::close(Fd);
    return "inode " + std::to_string(Opened.st_ino);
}

std::string InodeOf(const fs::path& Folder)
{
    struct stat St {};
    return ::stat(Folder.c_str(), &St) == 0 ? "inode " + std::to_string(St.st_ino) : "missing";
}

void OwnLinkByNobody(const fs::path& Link)
{
    ASSERT_EQ(::lchown(Link.c_str(), 65534, 65534), 0);
}

} // namespace

TEST(OutputFolder, MakesWhatIsMissingAndFollowsTheAdministratorsLinks)
{
    TTempDir Dir;
    fs::create_directories(Dir / "home/site");
    fs::create_directory_symlink(Dir / "home", Dir / "absolute");
    fs::create_directory_symlink("home/site", Dir / "relative");
    fs::create_directory_symlink(Dir / "absolute", Dir / "chain");
    WriteFile(Dir / "file", "");

    const std::string Made = Walk(Dir / "new/a/b"), MadeThere = Walk(Dir / "absolute/site/./made/../made");
    EXPECT_EQ(Made, InodeOf(Dir / "new/a/b"));
    EXPECT_EQ(MadeThere, InodeOf(Dir / "home/site/made"));
    EXPECT_NE(InodeOf(Dir / "home/site/made"), "missing");
    EXPECT_EQ(Walk(Dir / "relative"), InodeOf(Dir / "home/site"));
    EXPECT_EQ(Walk(Dir / "chain/site"), InodeOf(Dir / "home/site"));
    EXPECT_EQ(Walk(Dir / "file/x"), "Not a directory.");
    EXPECT_FALSE(fs::exists(Dir / "file/x"));

    // A relative folder starts where the program is.
    const fs::path Before = fs::current_path();
    fs::current_path(Dir.Path());
    EXPECT_EQ(Walk("home//site/"), InodeOf(Dir / "home/site"));
    fs::current_path(Before);
}

TEST(OutputFolder, AnotherUsersLinkIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a link that belongs to another user";
    TTempDir Dir;
    fs::create_directories(Dir / "home/site");
    fs::create_directories(Dir / "etc");
    // The site's owner turned a folder of theirs into a link to /etc; the
    // administrator's link to their home folder leads there too.
    fs::create_directory_symlink(Dir / "etc", Dir / "home/site/2024");
    OwnLinkByNobody(Dir / "home/site/2024");
    fs::create_directory_symlink(Dir / "home", Dir / "admin");
    fs::create_directory_symlink(Dir / "etc", Dir / "theirs");
    OwnLinkByNobody(Dir / "theirs");

    const std::string Refused = " is a symbolic link owned by another user.";
    EXPECT_EQ(Walk(Dir / "home/site/2024/10"), "The folder 2024" + Refused);
    EXPECT_EQ(Walk(Dir / "admin/site/2024"), "The folder 2024" + Refused);
    EXPECT_EQ(Walk(Dir / "theirs"), "The folder theirs" + Refused);
    EXPECT_TRUE(fs::is_empty(Dir / "etc"));
}
