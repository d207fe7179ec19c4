#include "Exceptions.h"
#include "FileStream.h"
#include "FileSystem.h"
#include "MemoryStream.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileStream, ReadsAndWritesWholeFiles)
{
    TTempDir Dir;
    {
        TFileStream Out(Dir / "f", TFileMode::fmCreate);
        Out.WriteBuffer("hello", 5);
    }
    TFileStream In(Dir / "f", TFileMode::fmOpenReadDenyWrite);
    EXPECT_EQ(In.Size(), 5);
    char Buf[8] = {};
    EXPECT_EQ(In.Read(Buf, 8), 5);
    EXPECT_EQ(std::string(Buf, 5), "hello");
    EXPECT_EQ(In.Read(Buf, 8), 0);
    EXPECT_THROW(In.ReadBuffer(Buf, 1), EReadError);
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
        EXPECT_EQ(E.Message(), "Cannot open file \"" + Dir / "missing" + "\". No such file or directory.");
    }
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
    EXPECT_THROW(TFileStream(Dir / "log", TFileMode::fmCreate), EFCreateError);
    EXPECT_EQ(ReadFile(Dir / "log"), "keep me");
}

TEST(FileStream, WritersShutOutEveryone)
{
    TTempDir Dir;
    TFileStream Out(Dir / "out", TFileMode::fmCreate);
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
    EXPECT_FALSE(FileExists(Dir.Path().string()));
    EXPECT_TRUE(DirectoryExists(Dir.Path().string()));
    EXPECT_TRUE(SameFile(Dir / "a", Dir / "hard"));
    EXPECT_TRUE(SameFile(Dir / "a", Dir / "soft"));
    EXPECT_FALSE(SameFile(Dir / "a", Dir / "missing"));
    EXPECT_TRUE(DeleteFile(Dir / "hard"));
    EXPECT_FALSE(DeleteFile(Dir / "hard"));
}

TEST(MemoryStream, BehavesLikeAFile)
{
    TMemoryStream S;
    S.WriteBuffer("abcdef", 6);
    EXPECT_EQ(S.Size(), 6);
    EXPECT_EQ(S.Seek(2, TSeekOrigin::soBeginning), 2);
    char Buf[4];
    S.ReadBuffer(Buf, 4);
    EXPECT_EQ(std::string(Buf, 4), "cdef");
    EXPECT_EQ(S.Seek(-3, TSeekOrigin::soCurrent), 3);
    EXPECT_EQ(S.Read(Buf, 4), 3);
    EXPECT_THROW(S.ReadBuffer(Buf, 1), EReadError);
}

} // namespace
