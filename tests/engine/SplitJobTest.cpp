#include "Exceptions.h"
#include "FileStream.h"
#include "MemoryStream.h"
#include "SplitHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

void ExpectCopy(const std::string& Input, const std::string& What)
{
    const TExpected E = Expect(Input);
    const TSplitResult R = Split(Input);
    EXPECT_TRUE(R.Output == E.Output) << What << ": output differs (" << R.Output.size() << " vs " << E.Output.size() << " bytes)";
    EXPECT_EQ(R.Analysed, E.Analysed) << What;
    EXPECT_EQ(R.Found, E.Found) << What;
}

TEST(SplitJob, LineRules)
{
    const struct {
        std::string Input;
        std::string Output;
        int Analysed;
    } Cases[] = {
        {"", "", 0},
        {"a", "a\r\n", 1},               // no break at the end
        {"a\r\nb\r\n", "a\r\nb\r\n", 2},
        {"a\nb\n", "a\r\nb\r\n", 2},     // LF only
        {"a\rb\r", "a\r\nb\r\n", 2},     // CR only
        {"a\n\rb", "a\r\nb\r\n", 3},     // LF CR: an empty line between
        {"a\n\nb", "a\r\nb\r\n", 3},     // empty lines are analysed, not written
        {"a\r\n\r\n", "a\r\n", 1},       // the empty last line is not analysed
        {"\n", "", 0},
        {"\r\n", "", 0},
        {"\n\n", "", 1},
    };
    for (const auto& C : Cases) {
        const TSplitResult R = Split(C.Input);
        EXPECT_EQ(R.Output, C.Output) << "input: " << C.Input;
        EXPECT_EQ(R.Analysed, C.Analysed) << "input: " << C.Input;
        EXPECT_EQ(R.Found, Expect(C.Input).Found) << "input: " << C.Input;
    }
}

TEST(SplitJob, ChunkSizes)
{
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(0), 0);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(1), 32768);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(16384), 32768);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(16385), 65536);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(32768), 65536);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(524288), 1048576);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(524289), 1048576);
    EXPECT_EQ(TPreprocessLog::ChunkSizeFor(-1), 1048576); // unknown size
}

// What both front ends show as the share of the input read.
TEST(SplitJob, ReadShare)
{
    EXPECT_EQ(TPreprocessLog::ReadShare(0, 1000), 0.0);
    EXPECT_EQ(TPreprocessLog::ReadShare(250, 1000), 25.0);
    EXPECT_EQ(TPreprocessLog::ReadShare(1000, 1000), 100.0);
    EXPECT_EQ(TPreprocessLog::ReadShare(1500, 1000), 100.0); // a file that grew while read
    EXPECT_EQ(TPreprocessLog::ReadShare(-1, 1000), 0.0);     // position unknown
    EXPECT_EQ(TPreprocessLog::ReadShare(500, -1), -1.0);     // size unknown
    EXPECT_EQ(TPreprocessLog::ReadShare(0, 0), -1.0);        // nothing to measure against
}

TEST(SplitJob, ChunkSeams)
{
    constexpr std::size_t MiB = 1048576;
    for (std::size_t Size : {std::size_t{524288}, std::size_t{524289}, MiB, 2 * MiB, 3 * MiB + 17})
        ExpectCopy(MixedLog(Size, static_cast<unsigned>(Size)), "size " + std::to_string(Size));

    // Where the first 1 MiB read ends: just after a break, inside a line,
    // between the CR and the LF of one break, just after an LF before a CR.
    const struct {
        const char* Name;
        std::string AtSeam;
    } Seams[] = {{"after a break", "xy\n|ab"}, {"inside a line", "x|y\n"}, {"between CR and LF", "xy\r|\nab"},
                 {"between LF and CR", "xy\n|\rab"}, {"after CR LF", "xy\r\n|ab"}};
    for (const auto& S : Seams) {
        const std::string Piece = S.AtSeam;
        const std::size_t Bar = Piece.find('|');
        std::string Input = MixedLog(MiB - Bar, 7);
        Input.back() = '\n';
        Input += Piece.substr(0, Bar) + Piece.substr(Bar + 1) + MixedLog(300000, 8);
        ExpectCopy(Input, S.Name);
    }

    // A log of exactly 1 MiB that ends with an empty line: the run ends
    // normally after one more read that returns nothing.
    std::string Exact = MixedLog(MiB - 2, 9);
    Exact += "\n\n";
    ExpectCopy(Exact, "1 MiB ending with an empty line");
}

TEST(SplitJob, LinesLongerThanAChunkStayWhole)
{
    constexpr std::size_t MiB = 1048576;
    const std::string Long(3 * MiB + 5, 'L');
    ExpectCopy("a\n" + Long + "\nb\n", "long line between others");
    ExpectCopy(Long, "only a long line without break");
    ExpectCopy(std::string(MiB - 1, 'x') + "\r" + "\n" + Long + "\r", "long line after a CR LF seam");
}

TEST(SplitJob, StreamsInsteadOfFiles)
{
    const std::string Input = MixedLog(3 * 1048576 + 100, 11);
    TMemoryStream In(Input), Out;
    TPreprocessLog Job;
    Job.Run(In, false, -1, Out, "");
    const TExpected E = Expect(Input);
    EXPECT_TRUE(Out.Data() == E.Output);
    EXPECT_EQ(Job.FAnalysedRecords, E.Analysed);
}

TEST(SplitJob, ReportsProgressAfterEachChunk)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", MixedLog(2 * 1048576 + 10, 3));
    TPreprocessLog Job;
    std::vector<std::int64_t> Positions;
    Job.FOnProgress = [&](std::int64_t Position, std::int64_t Size) {
        Positions.push_back(Position);
        EXPECT_EQ(Size, 2 * 1048576 + 10);
    };
    Job.Run(Dir / "in.log", Dir / "out.log", "");
    EXPECT_EQ(Positions, (std::vector<std::int64_t>{1048576, 2 * 1048576, 2 * 1048576 + 10}));
}

TEST(SplitJob, MissingInputCreatesNoOutput)
{
    TTempDir Dir;
    TPreprocessLog Job;
    EXPECT_THROW(Job.Run(Dir / "missing.log", Dir / "out.log", ""), EFOpenError);
    EXPECT_FALSE(std::filesystem::exists(Dir / "out.log"));
}

TEST(SplitJob, UncreatableOutput)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", "a\n");
    TPreprocessLog Job;
    try {
        Job.Run(Dir / "in.log", Dir / "no/dir/out.log", "");
        FAIL();
    } catch (const EFCreateError& E) {
        EXPECT_EQ(E.Message(), "Cannot create file \"" + Dir / "no/dir/out.log" + "\". No such file or directory.");
    }
    // The input was released: it can be written again.
    EXPECT_NO_THROW(TFileStream(Dir / "in.log", TFileMode::fmCreate));
}

TEST(SplitJob, InputAndOutputTheSameFileLeavesTheInputAlone)
{
    TTempDir Dir;
    const std::string Log = Rec1und1("example.com") + "\n";
    WriteFile(Dir / "in.log", Log);
    std::filesystem::create_hard_link(Dir / "in.log", Dir / "hard.log");
    std::filesystem::create_symlink(Dir / "in.log", Dir / "soft.log");
    for (const std::string& Output : {Dir / "in.log", Dir / "hard.log", Dir / "soft.log", Dir / "./in.log"}) {
        TPreprocessLog Job;
        try {
            Job.Run(Dir / "in.log", Output, "");
            ADD_FAILURE() << Output;
        } catch (const EFCreateError& E) {
            EXPECT_EQ(E.Message(), "Cannot create file \"" + Output + "\". The file is being used by another process.");
        }
        EXPECT_EQ(ReadFile(Dir / "in.log"), Log);
    }
}

TEST(SplitJob, WriteFailureIsReportedAndReleasesTheFiles)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TTempDir Dir;
    WriteFile(Dir / "in.log", "a\nb\n");
    TPreprocessLog Job;
    try {
        Job.Run(Dir / "in.log", "/dev/full", "");
        FAIL();
    } catch (const EWriteError& E) {
        EXPECT_STREQ(E.what(), "Stream write error: /dev/full: No space left on device");
    }
    EXPECT_NO_THROW(TFileStream(Dir / "in.log", TFileMode::fmCreate));
}

TEST(SplitJob, BothLayoutsEndToEnd)
{
    // A small mixed log: the domain, its twin, others, an empty line and a
    // last record without a break.
    const std::string Input = Rec1und1("www.example.com", "http://www.example.com/a") + "\r\n" +
                              Rec1und1("other.org") + "\r\n\r\n" + Rec1und1("example.com", "/b") + "\r\n" +
                              Rec1und1("EXAMPLE.COM", "http://example.com/c");
    const TSplitResult R = Split(Input, {.FilterDomain = true, .RemoveDomainInRequest = true, .Domain = "example.com"});
    EXPECT_EQ(R.Analysed, 5);
    EXPECT_EQ(R.Found, 3);
    EXPECT_EQ(R.Removed, 2);
    EXPECT_EQ(R.Output.find("example.com"), std::string::npos) << R.Output;
}

} // namespace

// A cancel from another thread (here: the progress callback, as the window's
// worker would relay it) stops the run at the next chunk.
TEST(SplitJob, CancelStopsBetweenChunks)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", MixedLog(5 << 20, 7));
    TPreprocessLog Job;
    int Chunks = 0;
    Job.FOnProgress = [&](std::int64_t, std::int64_t) {
        if (++Chunks == 2)
            Job.Cancel();
    };
    EXPECT_THROW(Job.Run(Dir / "in.log", Dir / "out.log", ""), EAbort);
    EXPECT_EQ(Chunks, 2);
}
