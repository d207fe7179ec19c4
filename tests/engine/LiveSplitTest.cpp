// The live run over a real pipe, its records routed on the helper thread
// while the reading thread reads and writes: every output gets its records
// in the order of the input, and a flood followed by silence is in its
// files within a second, the pipe still open.
#include "LiveSplit.h"
#include "PreprocessLog.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> Hosts = {"a.example", "b.example", "www.a.example", "c.example.org", "d.example"};

// A "1und1" record of Host, numbered in its path; the time varies its length.
std::string Record(const std::string& Host, int Number)
{
    return "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /r" + std::to_string(Number) + std::string(Number % 97, 'x') +
           " HTTP/1.1\" 200 100 " + Host + " \"-\" \"UA\"\n";
}
// The same as written: without the domain column, ended by CR LF.
std::string Written(int Number)
{
    return "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /r" + std::to_string(Number) + std::string(Number % 97, 'x') +
           " HTTP/1.1\" 200 100 \"-\" \"UA\"\r\n";
}

// Count records of the hosts in turn (a few runs of one host among them),
// and what each output file should then hold.
// The www. twin goes with its domain.
struct TLog {
    std::string Text;
    std::map<std::string, std::string> Files; // by domain
    std::int64_t Count = 0;
};
TLog MakeLog(int Count)
{
    TLog Log;
    for (int N = 0; N < Count; ++N) {
        const std::string& Host = Hosts[(N / (N % 5 == 0 ? 7 : 1)) % Hosts.size()];
        Log.Text += Record(Host, N);
        Log.Files[Host.starts_with("www.") ? Host.substr(4) : Host] += Written(N);
    }
    Log.Count = Count;
    return Log;
}

class TPipe {
public:
    TPipe()
    {
        if (::pipe(FEnds) != 0)
            throw std::runtime_error("pipe");
    }
    ~TPipe()
    {
        CloseWrite();
        ::close(FEnds[0]);
    }
    int ReadEnd() const { return FEnds[0]; }
    // Writes Text in pieces of changing sizes, from one byte (cutting
    // records anywhere) to more than a read takes.
    void Feed(const std::string& Text)
    {
        static const std::size_t Sizes[] = {1, 70, 4093, 65536 + 13, 3 * TLiveSplit::ReadPiece / 2, 333};
        for (std::size_t At = 0, I = 0; At < Text.size(); ++I) {
            const std::size_t Size = std::min(Sizes[I % std::size(Sizes)], Text.size() - At);
            const ssize_t Done = ::write(FEnds[1], Text.data() + At, Size);
            if (Done <= 0)
                throw std::runtime_error("write");
            At += static_cast<std::size_t>(Done);
        }
    }
    void CloseWrite()
    {
        if (FEnds[1] >= 0)
            ::close(FEnds[1]);
        FEnds[1] = -1;
    }

private:
    int FEnds[2] = {-1, -1};
};

} // namespace

TEST(LiveSplit, EachOutputGetsItsRecordsInTheOrderOfTheInput)
{
    const TLog Log = MakeLog(30000);
    for (const bool EachDomain : {true, false}) {
        TTempDir Dir;
        TPreprocessLog Job;
        Job.FFilterDomain = !EachDomain;
        TLiveSplitOptions Options;
        Options.EachDomain = EachDomain;
        std::vector<std::string> Reports;
        Options.Outputs.OnReport = [&](const std::string& Line) { Reports.push_back(Line); };
        TLiveSplit Split(Job, Options);
        TPipe Pipe;
        std::thread Writer([&] {
            Pipe.Feed(Log.Text);
            Pipe.CloseWrite();
        });
        Split.Run(Pipe.ReadEnd(), "pipe", EachDomain ? Dir / "{domain}.log" : Dir / "a.log", "a.example");
        Writer.join();
        EXPECT_EQ(Split.FAnalysedRecords, Log.Count);
        if (EachDomain) {
            EXPECT_EQ(Split.FFoundRecords, Log.Count);
            for (const auto& [Domain, Text] : Log.Files)
                EXPECT_TRUE(ReadFile(Dir / (Domain + ".log")) == Text) << Domain; // not printed: megabytes
        } else {
            const std::string& Kept = Log.Files.at("a.example");
            EXPECT_EQ(Split.FFoundRecords, std::count(Kept.begin(), Kept.end(), '\n'));
            EXPECT_TRUE(ReadFile(Dir / "a.log") == Kept);
        }
        EXPECT_TRUE(Reports.empty()) << Reports.front();
        EXPECT_EQ(Split.FDroppedRecords, 0);
    }
}

// Chunks still queued when the input goes quiet are routed and written
// before the run sleeps: no record waits for the next one.
TEST(LiveSplit, FloodFollowedBySilenceIsInItsFilesWithinASecond)
{
    TTempDir Dir;
    TPreprocessLog Job;
    TLiveSplitOptions Options;
    Options.EachDomain = true;
    TLiveSplit Split(Job, Options);
    TPipe Pipe;
    std::string Failure;
    std::thread Runner([&] {
        try {
            Split.Run(Pipe.ReadEnd(), "pipe", Dir / "{domain}.log", "");
        } catch (const std::exception& E) {
            Failure = E.what();
        }
    });
    const auto Holds = [&](const TLog& Log) {
        for (const auto& [Domain, Text] : Log.Files)
            if (ReadFile(Dir / (Domain + ".log")) != Text)
                return false;
        return true;
    };
    const TLog Flood = MakeLog(20000);
    Pipe.Feed(Flood.Text);
    const auto Deadline = std::chrono::steady_clock::now() + 1500ms;
    bool Arrived = Holds(Flood);
    while (!Arrived && std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(10ms);
        Arrived = Holds(Flood);
    }
    Pipe.CloseWrite();
    Runner.join();
    EXPECT_EQ(Failure, "");
    EXPECT_TRUE(Arrived);
    EXPECT_TRUE(Holds(Flood));
    EXPECT_EQ(Split.FFoundRecords, Flood.Count);
}
