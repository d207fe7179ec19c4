// Links put in place among the outputs: made with their folders, replaced
// when they are links, and nothing else ever replaced or written through;
// no temporary name is left behind.
#include "SymbolicLink.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Names(const fs::path& Folder)
{
    std::set<std::string> Result;
    for (const auto& Entry : fs::directory_iterator(Folder))
        Result.insert(Entry.path().filename().string());
    return Result;
}

TEST(SymbolicLink, MadeAndReplacedAsALink)
{
    TTempDir Dir;
    const fs::path Link = Dir.Path() / "a/b/current.log";
    std::string Reason;
    ASSERT_TRUE(PlaceLink(Link, "1.log", Reason)) << Reason;
    EXPECT_EQ(fs::read_symlink(Link), "1.log");

    // A link to a file elsewhere is replaced, the file left as it was.
    WriteFile(Dir / "secret", "secret\n");
    fs::remove(Link);
    fs::create_symlink(Dir / "secret", Link);
    ASSERT_TRUE(PlaceLink(Link, "2.log", Reason)) << Reason;
    EXPECT_EQ(fs::read_symlink(Link), "2.log");
    EXPECT_EQ(ReadFile(Dir / "secret"), "secret\n");

    // The same target again: the link stays the one it was.
    struct stat Before {}, After {};
    ASSERT_EQ(::lstat(Link.c_str(), &Before), 0);
    ASSERT_TRUE(PlaceLink(Link, "2.log", Reason)) << Reason;
    ASSERT_EQ(::lstat(Link.c_str(), &After), 0);
    EXPECT_EQ(Before.st_ino, After.st_ino);
    EXPECT_EQ(Names(Link.parent_path()), std::set<std::string>{"current.log"});
}

TEST(SymbolicLink, NothingButALinkIsReplaced)
{
    TTempDir Dir;
    const fs::path Folder = Dir.Path() / "out";
    fs::create_directories(Folder / "folder.log");
    WriteFile(Folder / "file.log", "mine\n");
    ASSERT_EQ(::mkfifo((Folder / "fifo.log").c_str(), 0600), 0);
    for (const char* Name : {"folder.log", "file.log", "fifo.log"}) {
        std::string Reason;
        EXPECT_FALSE(PlaceLink(Folder / Name, "x.log", Reason)) << Name;
        EXPECT_EQ(Reason, "Not a symbolic link.") << Name;
        EXPECT_FALSE(fs::is_symlink(Folder / Name)) << Name;
    }
    EXPECT_EQ(ReadFile(Folder / "file.log"), "mine\n");
    EXPECT_EQ(Names(Folder), (std::set<std::string>{"fifo.log", "file.log", "folder.log"}));

    // A folder on the way that is a file: the folder's reason.
    std::string Reason;
    EXPECT_FALSE(PlaceLink(Folder / "file.log/current.log", "x.log", Reason));
    EXPECT_EQ(Reason, "Not a directory.");
}

// The check before a run changes anything answers as placing would, and
// leaves only the folders it made.
TEST(SymbolicLink, CheckedAsItWouldBePlaced)
{
    TTempDir Dir;
    const fs::path Folder = Dir.Path() / "out";
    fs::create_directories(Folder / "folder.log");
    WriteFile(Folder / "file.log", "mine\n");
    fs::create_symlink("old.log", Folder / "link.log");
    const struct {
        fs::path Name;
        const char* Reason; // empty when it can be placed
    } Cases[] = {
        {Dir.Path() / "new/folder/current.log", ""},
        {Folder / "link.log", ""},
        {Folder / "file.log", "Not a symbolic link."},
        {Folder / "folder.log", "Not a symbolic link."},
        {Folder / std::string(256, 'l'), "File name too long."},
        {Folder / "file.log/current.log", "Not a directory."},
    };
    for (const auto& Case : Cases) {
        std::error_code Ec;
        const fs::file_type Before = fs::symlink_status(Case.Name, Ec).type();
        std::string Reason;
        EXPECT_EQ(CanPlaceLink(Case.Name, "x.log", Reason), *Case.Reason == 0) << Case.Name;
        EXPECT_EQ(Reason, Case.Reason) << Case.Name;
        EXPECT_EQ(fs::symlink_status(Case.Name, Ec).type(), Before) << Case.Name;
        if (Case.Name.parent_path().filename() == "folder") { // made, and left empty
            EXPECT_TRUE(fs::is_empty(Case.Name.parent_path()));
        }
        std::string Placed;
        EXPECT_EQ(PlaceLink(Case.Name, "x.log", Placed), *Case.Reason == 0) << Case.Name;
        EXPECT_EQ(Placed, Case.Reason) << Case.Name;
    }
    EXPECT_EQ(fs::read_symlink(Folder / "link.log"), "x.log");
    EXPECT_EQ(Names(Dir.Path() / "new/folder"), std::set<std::string>{"current.log"});
}

} // namespace
