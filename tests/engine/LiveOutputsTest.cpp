// The append-only outputs of a live run, on real files: the open-file bound,
// closing idle files, and holding, dropping and reporting for a file that
// cannot be written.
#include "LiveOutputs.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Rec(int N)
{
    return "record " + std::to_string(N) + " of a live run\r\n"; // 24 to 26 bytes
}

struct TReports {
    std::vector<std::string> Lines;
    TLiveOutputOptions Options(std::size_t MaxOpen = 0)
    {
        TLiveOutputOptions O;
        O.MaxOpen = MaxOpen;
        O.OnReport = [this](const std::string& Line) { Lines.push_back(Line); };
        return O;
    }
};

} // namespace

TEST(LiveOutputs, StaysWithinTheOpenBoundAndClosesIdleFiles)
{
    TTempDir Dir;
    TReports Reports;
    TLiveOutputOptions Options = Reports.Options(2);
    Options.IdleClose = std::chrono::milliseconds(0);
    TLiveOutputs Outputs(Options);
    std::string Expected[5];
    for (int N = 0; N < 50; ++N) {
        const std::size_t I = Outputs.Get(Dir / ("f" + std::to_string(N % 5) + "/x.log"));
        Outputs.Append(I, Rec(N).data(), Rec(N).size());
        Expected[N % 5] += Rec(N);
        if (N % 7 == 0)
            Outputs.Flush();
        EXPECT_LE(Outputs.OpenCount(), 2u);
    }
    Outputs.Tick();
    EXPECT_EQ(Outputs.OpenCount(), 0u); // idle at once with a bound of 0 ms
    Outputs.Finish();
    for (int F = 0; F < 5; ++F)
        EXPECT_EQ(ReadFile(Dir / ("f" + std::to_string(F) + "/x.log")), Expected[F]);
    EXPECT_EQ(Outputs.Dropped(), 0);
    EXPECT_EQ(Outputs.WrittenFiles(), 5);
    EXPECT_TRUE(Reports.Lines.empty());
}

// The folder of one output cannot be made (a file stands in its way): that
// output holds its newest records within the bound and is reported once;
// the other goes on being written. Once the way is clear the held records
// are written and the dropped ones reported.
TEST(LiveOutputs, FailingFileHoldsNewestRecordsAndReportsOnce)
{
    TTempDir Dir;
    WriteFile(Dir / "blocked", "a file, not a folder");
    TReports Reports;
    TLiveOutputOptions Options = Reports.Options();
    Options.HoldLimit = 100;
    Options.RetryInterval = std::chrono::milliseconds(0);
    TLiveOutputs Outputs(Options);
    const std::string Failing = Dir / "blocked/x.log", Working = Dir / "ok.log";
    const std::size_t F = Outputs.Get(Failing), W = Outputs.Get(Working);
    std::string Written;
    for (int N = 0; N < 20; ++N) {
        Outputs.Append(F, Rec(N).data(), Rec(N).size());
        Outputs.Append(W, Rec(N).data(), Rec(N).size());
        Written += Rec(N);
        Outputs.Flush();
        EXPECT_LE(Outputs.HeldBytes(), 100u);
        EXPECT_EQ(ReadFile(Working), Written);
    }
    ASSERT_EQ(Reports.Lines.size(), 1u);
    EXPECT_EQ(Reports.Lines[0], "Cannot create file \"" + Failing + "\". Not a directory.");
    const std::int64_t Dropped = Outputs.Dropped();
    EXPECT_GE(Dropped, 16); // at most four records of ~25 bytes fit in 100

    std::filesystem::remove(Dir / "blocked");
    Outputs.Flush();
    std::string Newest; // the oldest went first
    for (int N = static_cast<int>(Dropped); N < 20; ++N)
        Newest += Rec(N);
    EXPECT_EQ(ReadFile(Failing), Newest);
    ASSERT_EQ(Reports.Lines.size(), 2u);
    EXPECT_EQ(Reports.Lines[1], "Dropped " + std::to_string(Dropped) + " records of " + Failing +
                                    " that could not be written");
    Outputs.Finish();
    EXPECT_EQ(Outputs.Dropped(), Dropped);
}

// A file that fails while open (another process holds its lock) and then
// fails to open (it was replaced by a link) is reported once in the
// interval, not once per reason; nothing goes through the link, and the
// held record is written once the way is clear.
TEST(LiveOutputs, FileFailingForOneReasonThenAnotherIsReportedOnce)
{
    TTempDir Dir;
    const std::string Name = Dir / "x.log", Elsewhere = Dir / "elsewhere";
    WriteFile(Elsewhere, "");
    TReports Reports;
    TLiveOutputOptions Options = Reports.Options();
    Options.RetryInterval = std::chrono::milliseconds(0);
    TLiveOutputs Outputs(Options);
    const std::size_t I = Outputs.Get(Name);
    Outputs.Append(I, Rec(1).data(), Rec(1).size());
    Outputs.Flush();
    const int Held = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(Held, LOCK_SH), 0);
    Outputs.Append(I, Rec(2).data(), Rec(2).size());
    Outputs.Flush();
    ::close(Held);
    std::filesystem::remove(Name);
    std::filesystem::create_symlink(Elsewhere, Name);
    Outputs.Flush();
    EXPECT_EQ(Reports.Lines, std::vector<std::string>{"Stream write error: " + Name + ": Locked by another process"});
    EXPECT_EQ(ReadFile(Elsewhere), "");
    std::filesystem::remove(Name);
    Outputs.Finish();
    EXPECT_EQ(ReadFile(Name), Rec(2));
    EXPECT_EQ(Outputs.Dropped(), 0);
}

// What a file still failing at the end holds is lost, counted and reported.
TEST(LiveOutputs, FinishCountsWhatAFailingFileStillHolds)
{
    TTempDir Dir;
    WriteFile(Dir / "blocked", "");
    TReports Reports;
    TLiveOutputs Outputs(Reports.Options());
    const std::string Failing = Dir / "blocked/x.log";
    const std::size_t F = Outputs.Get(Failing);
    for (int N = 0; N < 3; ++N)
        Outputs.Append(F, Rec(N).data(), Rec(N).size());
    Outputs.Finish();
    EXPECT_EQ(Outputs.Dropped(), 3);
    ASSERT_EQ(Reports.Lines.size(), 2u);
    EXPECT_EQ(Reports.Lines[1], "Dropped 3 records of " + Failing + " that could not be written");
}

// Part of a record left by a writer that was killed in the middle of a
// write is cut back before the next write, and reported; whole lines stay.
TEST(LiveOutputs, UnfinishedRecordOfAKilledWriterIsCutBack)
{
    TTempDir Dir;
    const std::string Name = Dir / "x.log";
    TReports Reports;
    TLiveOutputs Outputs(Reports.Options());
    const std::size_t I = Outputs.Get(Name);
    for (const std::string& Before : {std::string("whole\r\npart of a rec"), std::string("no break at all"),
                                      std::string("whole\r\n"), std::string("")}) {
        WriteFile(Name, Before);
        Outputs.Append(I, Rec(1).data(), Rec(1).size());
        Outputs.CloseAll();
        const std::string Kept = Before.substr(0, Before.rfind('\n') == std::string::npos ? 0 : Before.rfind('\n') + 1);
        EXPECT_EQ(ReadFile(Name), Kept + Rec(1)) << Before;
    }
    EXPECT_EQ(Reports.Lines, (std::vector<std::string>{
                                 "Cut back 13 bytes of an unfinished record at the end of " + Name,
                                 "Cut back 15 bytes of an unfinished record at the end of " + Name}));

    // A file planted with a sparse gigabyte and no break is not searched
    // through: that output fails, the file stays as it is.
    ASSERT_EQ(::truncate(Name.c_str(), 1 << 30), 0);
    Outputs.Append(I, Rec(2).data(), Rec(2).size());
    Outputs.Finish();
    EXPECT_EQ(std::filesystem::file_size(Name), 1u << 30);
    EXPECT_EQ(Reports.Lines.at(2), "Stream write error: " + Name + ": Ends in an unfinished record of over 1 MiB");
    EXPECT_EQ(Outputs.Dropped(), 1);
}

// Between two writes of an open output, another writer appends (part of a
// record, then whole ones) and the file goes with its folder: a tail left
// unfinished is cut back, whole records of others stay, and a removed file is
// made anew rather than written where nobody can read it.
TEST(LiveOutputs, OpenFileNoticesOtherWritersAndRemoval)
{
    TTempDir Dir;
    const std::string Name = Dir / "d/x.log";
    TReports Reports;
    TLiveOutputs Outputs(Reports.Options());
    const std::size_t I = Outputs.Get(Name);
    const auto Write = [&](int N) {
        Outputs.Append(I, Rec(N).data(), Rec(N).size());
        Outputs.Flush();
    };
    const auto Others = [&](const std::string& Text) {
        std::ofstream(Name, std::ios::binary | std::ios::app) << Text;
    };
    Write(1);
    Others("part of a rec");
    Write(2);
    Others("other\r\n");
    Write(3);
    EXPECT_EQ(ReadFile(Name), Rec(1) + Rec(2) + "other\r\n" + Rec(3));
    EXPECT_EQ(Outputs.OpenCount(), 1u);
    std::filesystem::remove_all(Dir / "d");
    Write(4);
    EXPECT_EQ(ReadFile(Name), Rec(4));
    Outputs.Finish();
    EXPECT_EQ(Reports.Lines,
              (std::vector<std::string>{"Cut back 13 bytes of an unfinished record at the end of " + Name}));
    EXPECT_EQ(Outputs.Dropped(), 0);
}

// Standard output given in place of a name, redirected to a file with the
// shell's > (no O_APPEND): each write goes to the file's end, as to a named
// output. Once the file has been cut short under it (a write that failed and
// was cut back, logrotate's copytruncate), the next records follow what is
// there instead of landing at the old offset behind a hole of NUL bytes.
TEST(LiveOutputs, GivenFileWithoutAppendIsWrittenAtItsEnd)
{
    TTempDir Dir;
    const std::string Name = Dir / "stdout.log";
    const int Fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(Fd, 0);
    TReports Reports;
    TLiveOutputs Outputs(Reports.Options());
    const std::size_t I = Outputs.Get("/dev/stdout", Fd);
    Outputs.Append(I, Rec(1).data(), Rec(1).size());
    Outputs.Flush();
    ASSERT_EQ(::truncate(Name.c_str(), 0), 0);
    Outputs.Append(I, Rec(2).data(), Rec(2).size());
    Outputs.Finish();
    ::close(Fd);
    EXPECT_EQ(ReadFile(Name), Rec(2));
    EXPECT_TRUE(Reports.Lines.empty());
}

// A full disk fails every output at once. Each failing output takes room
// for what it holds, not for the whole bound: a hundred of them holding a
// record each must not take the address space of a hundred bounds (under a
// limit on it, or without overcommit, that ended the run "Out of memory").
TEST(LiveOutputs, FailingFilesTakeRoomOnlyForWhatTheyHold)
{
    const auto AddressSpace = [] {
        std::ifstream Status("/proc/self/status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.starts_with("VmSize:"))
                return std::stoll(Line.substr(7)) * 1024;
        return 0LL;
    };
    TTempDir Dir;
    WriteFile(Dir / "blocked", "");
    TReports Reports;
    TLiveOutputs Outputs(Reports.Options()); // a bound of 64 MiB
    const long long Before = AddressSpace();
    for (int N = 0; N < 100; ++N) {
        const std::size_t I = Outputs.Get(Dir / ("blocked/" + std::to_string(N) + ".log"));
        Outputs.Append(I, Rec(N).data(), Rec(N).size());
        Outputs.Flush();
    }
    EXPECT_EQ(Reports.Lines.size(), 100u);
    EXPECT_LT(AddressSpace() - Before, 64LL << 20);
    Outputs.Finish();
    EXPECT_EQ(Outputs.Dropped(), 100);
}
