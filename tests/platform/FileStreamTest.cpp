/*
 * Tests of the file layer: TFileStream reads and writes whole files, gathers many pieces into one
 * file, empties the files it creates and shares them as its modes say, and its open and create
 * errors name the file and the system's reason. The file-system helpers answer existence, identity
 * and whether two names lead to one place. TMemoryStream is held to the same read and seek rules
 * as a file. Each test makes its own TTempDir and writes only beneath it, so no two tests share a
 * file.
 */
#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "MemoryStream.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(FileStream, ReadsAndWritesWholeFiles)
{
    TTempDir Dir;
    {
        // The inner scope closes Out before the file is opened again; a write-mode stream still
        // open would make the deny-write open below fail, as WritersShutOutEveryone shows.
        TFileStream Out(Dir / "f", TFileMode::fmCreate);
        Out.WriteBuffer("hello", 5);
    }
    TFileStream In(Dir / "f", TFileMode::fmOpenReadDenyWrite);
    EXPECT_EQ(In.Size(), 5);
    char Buf[8] = {};
    // Read returns as many bytes as there are, here 5 of the 8 asked for, and 0 at the end;
    // ReadBuffer instead demands the full count and throws EReadError when it cannot get it.
    EXPECT_EQ(In.Read(Buf, 8), 5);
    EXPECT_EQ(std::string(Buf, 5), "hello");
    EXPECT_EQ(In.Read(Buf, 8), 0);
    EXPECT_THROW(In.ReadBuffer(Buf, 1), EReadError);
}

// Gathered writes: empty pieces, more pieces than one system call takes,
// and a file size limit that stops the system inside a piece, which must
// fail with the file's name rather than pass or write the rest twice.
TEST(FileStream, WritesPiecesInOrder)
{
    TTempDir Dir;
    std::vector<std::string> Texts;
    // Every seventh piece (I % 7 == 0) is empty; the others hold the number, 0 to 12 'x's and a
    // newline, so the pieces differ in length.
    for (int I = 0; I < 2500; ++I)
        Texts.push_back(I % 7 == 0 ? std::string() : std::to_string(I) + std::string(I % 13, 'x') + "\n");
    std::vector<iovec> Pieces;
    std::string Expected;
    for (std::string& T : Texts) {
        Pieces.push_back({T.data(), T.size()});
        Expected += T;
    }
    {
        TFileStream Out(Dir / "f", TFileMode::fmCreate);
        Out.WritePieces(Pieces.data(), Pieces.size());
        // A count of zero must write nothing and must not fail.
        Out.WritePieces(Pieces.data(), 0);
    }
    EXPECT_EQ(ReadFile(Dir / "f"), Expected);

    // In a child: the limit would stop this process's other writes too.
    const pid_t Child = ::fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // Past the limit the system sends SIGXFSZ, which would kill the child; with it ignored,
        // the write fails with an error instead, and the stream can throw.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit Limit{1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        try {
            TFileStream Out(Dir / "g", TFileMode::fmCreate);
            Out.WritePieces(Pieces.data(), Pieces.size());
        } catch (const EWriteError& E) {
            // Exit code 0 means the error named the file g, 2 that it did not, and 1, below, that
            // no error came at all.
            const bool Named = E.Message().find("/g") != std::string::npos;
            // _Exit leaves without running destructors, so the child's copy of Dir is not torn
            // down while the parent still uses the folder.
            std::_Exit(Named ? 0 : 2);
        }
        std::_Exit(1);
    }
    int Status = 0;
    ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
    ASSERT_TRUE(WIFEXITED(Status));
    EXPECT_EQ(WEXITSTATUS(Status), 0);
    // Exactly the first 1000 bytes, the limit, are in the file: nothing is written twice and
    // nothing lies past the limit.
    EXPECT_EQ(ReadFile(Dir / "g"), Expected.substr(0, 1000));
}

TEST(FileStream, CreateEmptiesAnExistingFile)
{
    TTempDir Dir;
    WriteFile(Dir / "f", "old contents");
    { TFileStream Out(Dir / "f", TFileMode::fmCreate); }
    EXPECT_EQ(ReadFile(Dir / "f"), "");
}

TEST(FileStream, OpenErrorsNameTheFileAndTheReason)
{
    TTempDir Dir;
    try {
        TFileStream In(Dir / "missing", TFileMode::fmOpenReadDenyWrite);
        FAIL();
    } catch (const EFOpenError& E) {
        // The message is the file's name in quotes, followed by the system's text for the error.
        EXPECT_EQ(E.Message(), "Cannot open file \"" + Dir / "missing" + "\". No such file or directory.");
    }
    // A folder cannot be opened as a file for reading.
    EXPECT_THROW(TFileStream(Dir.Path().string(), TFileMode::fmOpenReadDenyWrite), EFOpenError);
    try {
        TFileStream Out(Dir / "no/such/dir", TFileMode::fmCreate);
        FAIL();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(E.Message(), "Cannot create file \"" + Dir / "no/such/dir" + "\". No such file or directory.");
    }
}

TEST(FileStream, ReadersShutOutWritersAndTheFileKeepsItsData)
{
    TTempDir Dir;
    WriteFile(Dir / "log", "keep me");
    TFileStream In(Dir / "log", TFileMode::fmOpenReadDenyWrite);
    TFileStream SecondReader(Dir / "log", TFileMode::fmOpenReadDenyWrite);
    // Readers share with readers, but a writer is refused while any reader holds the file, and the
    // refused create must not truncate it first.
    EXPECT_THROW(TFileStream(Dir / "log", TFileMode::fmCreate), EFCreateError);
    EXPECT_EQ(ReadFile(Dir / "log"), "keep me");
}

TEST(FileStream, WritersShutOutEveryone)
{
    TTempDir Dir;
    TFileStream Out(Dir / "out", TFileMode::fmCreate);
    // A writer holds the file against further readers and writers alike.
    EXPECT_THROW(TFileStream(Dir / "out", TFileMode::fmOpenReadDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(Dir / "out", TFileMode::fmCreate), EFCreateError);
}

TEST(FileSystem, ExistenceAndIdentity)
{
    TTempDir Dir;
    WriteFile(Dir / "a", "x");
    std::filesystem::create_hard_link(Dir / "a", Dir / "hard");
    std::filesystem::create_symlink(Dir / "a", Dir / "soft");
    EXPECT_TRUE(FileExists(Dir / "a"));
    // FileExists is false for a folder, which DirectoryExists accepts.
    EXPECT_FALSE(FileExists(Dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(Dir.Path().string()));
    EXPECT_TRUE(SameFile(Dir / "a", Dir / "hard"));
    // SameFile follows a symbolic link to its target before comparing identities.
    EXPECT_TRUE(SameFile(Dir / "a", Dir / "soft"));
    EXPECT_FALSE(SameFile(Dir / "a", Dir / "missing"));
    EXPECT_TRUE(DeleteFile(Dir / "hard"));
    EXPECT_FALSE(DeleteFile(Dir / "hard"));
}

// Names that a file written under either would share, whether it exists yet
// or not.
TEST(FileSystem, SamePlace)
{
    TTempDir Dir;
    std::filesystem::create_directory(Dir / "sub");
    std::filesystem::create_directory_symlink(Dir / "sub", Dir / "link");
    WriteFile(Dir / "a", "x");
    std::filesystem::create_hard_link(Dir / "a", Dir / "hard");
    const std::string D = Dir.Path().string();
    const struct {
        std::string A, B;
        bool Same;
    } Cases[] = {
        {D + "/a", D + "/hard", true},
        {D + "/a", D + "/./a", true},
        {D + "/new", D + "/sub/../new", true},
        {D + "/sub/new", D + "/link/new", true},
        {D + "/sub//new", D + "/sub/new", true},
        {D + "/new", D + "/other", false},
        {D + "/new", D + "/sub/new", false},
        {D + "/missing/new", D + "/missing/new", false}, // no folder, no place yet
        {D + "/sub/", D + "/sub/.", true}, // the same folder, by identity
        {D + "/nothing/", D + "/nothing/.", false},
    };
    // Each pair is checked in both orders, since the answer must not depend on which name comes
    // first.
    for (const auto& C : Cases) {
        EXPECT_EQ(SamePlace(C.A, C.B), C.Same) << C.A << " and " << C.B;
        EXPECT_EQ(SamePlace(C.B, C.A), C.Same) << C.B << " and " << C.A;
    }
    // A relative name against its absolute form.
    const std::filesystem::path Here = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back below; a failing EXPECT
    // does not leave the test, so the restore still runs.
    std::filesystem::current_path(Dir.Path());
    EXPECT_TRUE(SamePlace("new", D + "/new"));
    EXPECT_TRUE(SamePlace("new", "./new"));
    std::filesystem::current_path(Here);
}

TEST(MemoryStream, BehavesLikeAFile)
{
    TMemoryStream S;
    S.WriteBuffer("abcdef", 6);
    EXPECT_EQ(S.Size(), 6);
    // Seek returns the new position: 2 from the start here, and later 6 - 3 = 3, going back from
    // position 6 after four bytes were read.
    EXPECT_EQ(S.Seek(2, TSeekOrigin::soBeginning), 2);
    char Buf[4];
    S.ReadBuffer(Buf, 4);
    EXPECT_EQ(std::string(Buf, 4), "cdef");
    EXPECT_EQ(S.Seek(-3, TSeekOrigin::soCurrent), 3);
    // Three bytes remain between position 3 and the size 6, so Read gives 3 of the 4 asked for.
    EXPECT_EQ(S.Read(Buf, 4), 3);
    EXPECT_THROW(S.ReadBuffer(Buf, 1), EReadError);
}

} // namespace
