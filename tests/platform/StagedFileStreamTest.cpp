/*
 * Tests that TStagedFileStream changes its target only when Commit is called. A replacing output
 * writes a working file beside the target and puts it in place on Commit. An appending output
 * writes in place and is cut back to its old length when Commit is not called, and a file missing
 * at the start is made as a new one would be. Outputs held by a reader are refused, a link at the
 * target is replaced rather than written through, suspended outputs keep what they wrote, and
 * devices are written directly.
 */
#include "Exceptions.h"
#include "StagedFileStream.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

// The names in Dir's folder, used to show that no working file is left behind.
std::set<std::string> Names(const TTempDir& Dir)
{
    std::set<std::string> Result;
    for (const auto& Entry : fs::directory_iterator(Dir.Path()))
        Result.insert(Entry.path().filename().string());
    return Result;
}

void Write(TStream& S, const std::string& Text)
{
    S.WriteBuffer(Text.data(), Text.size());
}

TEST(StagedFileStream, TheTargetChangesOnlyOnCommit)
{
    TTempDir Dir;
    WriteFile(Dir / "out", "old");
    {
        TStagedFileStream Out(Dir / "out");
        Write(Out, "new");
        EXPECT_EQ(ReadFile(Dir / "out"), "old");
        EXPECT_EQ(Names(Dir).size(), 2u) << "the target and the temporary file";
        // The working file lies in the target's own folder.
        EXPECT_EQ(fs::path(Out.WorkingName()).parent_path(), Dir.Path());
        Out.Commit();
        EXPECT_EQ(ReadFile(Dir / "out"), "new");
    }
    // After Commit and destruction, only the target remains.
    EXPECT_EQ(Names(Dir), std::set<std::string>{"out"});

    { // without Commit, as on any failure
        TStagedFileStream Out(Dir / "out");
        Write(Out, "lost");
    }
    // Destruction without Commit discards the working file and leaves the target's old text in
    // place.
    EXPECT_EQ(ReadFile(Dir / "out"), "new");
    EXPECT_EQ(Names(Dir), std::set<std::string>{"out"});
}

TEST(StagedFileStream, AppendingIsCutBackUnlessCommitted)
{
    TTempDir Dir;
    WriteFile(Dir / "log", "one\n");
    {
        TStagedFileStream Out(Dir / "log", TOutputMode::omAppend);
        Write(Out, "two\n");
        // An appending output writes into the target itself, so the new text is visible before
        // Commit.
        EXPECT_EQ(ReadFile(Dir / "log"), "one\ntwo\n") << "appended in place";
    }
    // Destruction without Commit cuts the file back to its length at opening, four bytes here.
    EXPECT_EQ(ReadFile(Dir / "log"), "one\n");
    {
        TStagedFileStream Out(Dir / "log", TOutputMode::omAppend);
        Write(Out, "two\n");
        Out.Commit();
    }
    EXPECT_EQ(ReadFile(Dir / "log"), "one\ntwo\n");

    // A missing file is made as a new one would be, so a failure leaves none.
    { TStagedFileStream Out(Dir / "new", TOutputMode::omAppend); }
    EXPECT_FALSE(fs::exists(Dir / "new"));
    EXPECT_EQ(Names(Dir), std::set<std::string>{"log"});
}

TEST(StagedFileStream, SuspendedOutputsKeepTheirData)
{
    TTempDir Dir;
    WriteFile(Dir / "app", "a");
    TStagedFileStream New(Dir / "new"), App(Dir / "app", TOutputMode::omAppend);
    // Both kinds, replacing and appending, go through the same write, suspend, resume and commit
    // steps.
    for (TStagedFileStream* Out : {&New, &App}) {
        Write(*Out, "1");
        Out->Suspend();
        EXPECT_TRUE(Out->Suspended());
        Out->Resume();
        Write(*Out, "2");
        Out->Commit();
    }
    EXPECT_EQ(ReadFile(Dir / "new"), "12");
    EXPECT_EQ(ReadFile(Dir / "app"), "a12");
}

TEST(StagedFileStream, AnOutputHeldByAReaderIsRefused)
{
    TTempDir Dir;
    WriteFile(Dir / "log", "keep me");
    TFileStream In(Dir / "log", TFileMode::fmOpenReadDenyWrite);
    for (const TOutputMode Mode : {TOutputMode::omReplace, TOutputMode::omAppend}) {
        try {
            TStagedFileStream Out(Dir / "log", Mode);
            ADD_FAILURE();
        } catch (const EFCreateError& E) {
            EXPECT_EQ(E.Message(), "Cannot create file \"" + Dir / "log" + "\". The file is being used by another process.");
        }
    }
    // Neither refused attempt left a working file behind.
    EXPECT_EQ(Names(Dir), std::set<std::string>{"log"});
}

// A link planted at the target (to a file elsewhere, or to none yet) is
// replaced by the new file; what it leads to stays as it was.
TEST(StagedFileStream, ALinkAtTheTargetIsReplacedNotWrittenThrough)
{
    TTempDir Dir, Elsewhere;
    WriteFile(Elsewhere / "secret", "secret");
    for (const std::string& Target : {Elsewhere / "secret", Elsewhere / "missing"}) {
        fs::remove(Dir / "out");
        fs::create_symlink(Target, Dir / "out");
        {
            TStagedFileStream Out(Dir / "out");
            Write(Out, "lost");
        }
        // Without Commit the link itself is kept, still pointing where it did.
        EXPECT_EQ(fs::read_symlink(Dir / "out"), Target);
        TStagedFileStream Out(Dir / "out");
        Write(Out, "new");
        Out.Commit();
        EXPECT_FALSE(fs::is_symlink(Dir / "out")) << Target;
        EXPECT_EQ(ReadFile(Dir / "out"), "new");
        EXPECT_EQ(ReadFile(Elsewhere / "secret"), "secret");
        EXPECT_FALSE(fs::exists(Elsewhere / "missing"));
    }
}

// Devices are written directly and never locked: two runs may write to
// /dev/null at once.
TEST(StagedFileStream, DevicesAreWrittenDirectly)
{
    TStagedFileStream A("/dev/null"), B("/dev/null");
    // A device target reports Direct, and a second stream B on the same device is allowed
    // alongside A.
    EXPECT_TRUE(A.Direct());
    Write(A, "x");
    Write(B, "y");
    A.Commit();
}

} // namespace
