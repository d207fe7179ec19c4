// varnbrook-split --live as it runs behind a web server: the real program,
// fed through a pipe or a FIFO by the test (or by a real Apache), signalled
// and killed as a server, logrotate or an administrator would.
#include "PeerServers.h"
#include "RealCompressors.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string_view>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Program = VARNBROOK_SPLIT;

// A "1und1" record of Host with a path that names it.
std::string Record(const std::string& Host, int Number, const std::string& Date = "10/Oct/2024:13:55:36 +0200")
{
    return "1.1.1.1 - - [" + Date + "] \"GET /r" + std::to_string(Number) + " HTTP/1.1\" 200 100 " + Host +
           " \"-\" \"UA\"\n";
}
// The same as written: without the domain column, ended by CR LF.
std::string Written(int Number, const std::string& Date = "10/Oct/2024:13:55:36 +0200")
{
    return "1.1.1.1 - - [" + Date + "] \"GET /r" + std::to_string(Number) + " HTTP/1.1\" 200 100 \"-\" \"UA\"\r\n";
}

// Waits for Done(), checking every 10 ms; false when Limit passes first.
template <typename TDone>
bool WaitUntil(TDone Done, std::chrono::milliseconds Limit = 20s)
{
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= End)
            return Done();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool Holds(const fs::path& File, const std::string& Text)
{
    return ReadFile(File.string()).find(Text) != std::string::npos;
}

std::size_t CountOf(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size()))
        ++Count;
    return Count;
}

// One run of the program. Standard input is a pipe the test writes (or a
// named file such as a FIFO, given as INPUT by the caller); standard output
// and error go to files. The destructor kills and reaps it on every path.
class TLiveRun {
public:
    struct TSetup {
        TSetup(std::vector<std::string> AArgs, bool APipeInput = true, rlim_t AFileSizeLimit = RLIM_INFINITY,
               rlim_t AOpenFilesLimit = 0, std::vector<std::string> AEnv = {})
            : Args(std::move(AArgs)), PipeInput(APipeInput), FileSizeLimit(AFileSizeLimit),
              OpenFilesLimit(AOpenFilesLimit), Env(std::move(AEnv)) {}
        std::vector<std::string> Args;
        bool PipeInput;
        rlim_t FileSizeLimit;
        rlim_t OpenFilesLimit;          // 0: unchanged
        std::vector<std::string> Env;   // NAME=VALUE added
    };

    TLiveRun(const TTempDir& Dir, TSetup Setup) : FOut(Dir / ".live-out"), FErr(Dir / ".live-err")
    {
        std::signal(SIGPIPE, SIG_IGN); // a killed program is a failed write, not the end of the test
        int Pipe[2] = {-1, -1};
        if (Setup.PipeInput && ::pipe2(Pipe, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        std::vector<std::string> Args{Program};
        Args.insert(Args.end(), Setup.Args.begin(), Setup.Args.end());
        std::vector<char*> Argv;
        for (auto& A : Args)
            Argv.push_back(A.data());
        Argv.push_back(nullptr);
        std::vector<std::string> EnvText;
        for (char** E = environ; *E; ++E)
            EnvText.emplace_back(*E);
        EnvText.insert(EnvText.end(), Setup.Env.begin(), Setup.Env.end());
        std::vector<char*> Envp;
        for (auto& E : EnvText)
            Envp.push_back(E.data());
        Envp.push_back(nullptr);
        const int Out = ::open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int Err = ::open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        FPid = ::fork();
        if (FPid == 0) {
            if (Setup.PipeInput)
                ::dup2(Pipe[0], 0);
            else
                ::dup2(::open("/dev/null", O_RDONLY), 0);
            ::dup2(Out, 1);
            ::dup2(Err, 2);
            rlimit Size{Setup.FileSizeLimit, Setup.FileSizeLimit};
            if (Setup.FileSizeLimit != RLIM_INFINITY)
                ::setrlimit(RLIMIT_FSIZE, &Size);
            if (Setup.OpenFilesLimit != 0) {
                rlimit Files{Setup.OpenFilesLimit, Setup.OpenFilesLimit};
                ::setrlimit(RLIMIT_NOFILE, &Files);
            }
            ::execve(Argv[0], Argv.data(), Envp.data());
            ::_exit(127);
        }
        ::close(Out);
        ::close(Err);
        if (Setup.PipeInput) {
            ::close(Pipe[0]);
            FIn = Pipe[1];
        }
        if (FPid < 0)
            throw std::runtime_error("fork failed");
    }
    ~TLiveRun()
    {
        CloseInput();
        if (FPid > 0) {
            ::kill(FPid, SIGKILL);
            ::waitpid(FPid, nullptr, 0);
        }
    }
    TLiveRun(const TLiveRun&) = delete;
    TLiveRun& operator=(const TLiveRun&) = delete;

    void Feed(const std::string& Data)
    {
        std::size_t Done = 0;
        while (Done < Data.size()) {
            const ssize_t N = ::write(FIn, Data.data() + Done, Data.size() - Done);
            if (N < 0 && errno == EINTR)
                continue;
            ASSERT_GT(N, 0) << "the program stopped reading";
            Done += static_cast<std::size_t>(N);
        }
    }
    void CloseInput()
    {
        if (FIn >= 0)
            ::close(FIn);
        FIn = -1;
    }
    void Signal(int Number) { ::kill(FPid, Number); }
    pid_t Pid() const { return FPid; }
    // Whether the program has taken SIGTERM into its own hands (blocked it
    // to read it as data), so that sending it tests the program's answer.
    // The program itself: the child before its exec may block signals too
    // (ThreadSanitizer's fork does).
    bool TakesTerm() const
    {
        std::error_code Ec;
        if (fs::read_symlink("/proc/" + std::to_string(FPid) + "/exe", Ec) != fs::canonical(Program))
            return false;
        std::istringstream Status(ReadFile("/proc/" + std::to_string(FPid) + "/status"));
        for (std::string Line; std::getline(Status, Line);)
            if (Line.starts_with("SigBlk:"))
                return (std::stoull(Line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }
    // The exit status, or 128 + the signal that ended it.
    int Wait()
    {
        int Status = 0;
        ::waitpid(FPid, &Status, 0);
        FPid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
    }
    std::string Out() const { return ReadFile(FOut.string()); }
    // Standard error without the warning that a run as root without
    // --user begins with (the tests run as root; RootWarning checks it).
    std::string Err() const
    {
        std::string Text = RawErr();
        if (Text.starts_with(RootWarning))
            Text.erase(0, RootWarning.size());
        return Text;
    }
    std::string RawErr() const { return ReadFile(FErr.string()); }

    static inline const std::string RootWarning =
        "varnbrook-split: warning: running as root; add --user USER (such as www-data) to write the logs with "
        "that user's rights only\n";

private:
    fs::path FOut;
    fs::path FErr;
    pid_t FPid = -1;
    int FIn = -1;
};

// The counters of a live run.
std::string Counters(long Analysed, long Found, long Files, long Dropped)
{
    return "Analysed Records: " + std::to_string(Analysed) + "\nFound Records: " + std::to_string(Found) +
           "\nRemoved Domains: 0\nTime: \\d+ ms\nWritten Files: " + std::to_string(Files) +
           "\nDropped Records: " + std::to_string(Dropped) + "\n";
}

// Every line of File a whole record of the flood, the file ended by CR LF.
void ExpectWholeRecords(const fs::path& File)
{
    const std::string Text = ReadFile(File.string());
    ASSERT_FALSE(Text.empty()) << File;
    EXPECT_TRUE(Text.ends_with("\r\n")) << File << " ends in part of a record";
    // "…GET /rN HTTP/1.1" 200 100 "-" "UA"", perhaps followed by " xxx…".
    const auto IsWhole = [](std::string_view Line) {
        const std::string_view Head = "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /r";
        const std::string_view Rest = " HTTP/1.1\" 200 100 \"-\" \"UA\"";
        if (!Line.starts_with(Head))
            return false;
        Line.remove_prefix(Head.size());
        const std::size_t Digits = Line.find_first_not_of("0123456789");
        if (Digits == 0 || Digits == std::string_view::npos)
            return false;
        Line.remove_prefix(Digits);
        if (!Line.starts_with(Rest))
            return false;
        Line.remove_prefix(Rest.size());
        return Line.empty() || (Line[0] == ' ' && Line.size() > 1 && Line.find_first_not_of('x', 1) == std::string_view::npos);
    };
    std::size_t From = 0;
    for (std::size_t To; (To = Text.find("\r\n", From)) != std::string::npos; From = To + 2)
        ASSERT_TRUE(IsWhole(std::string_view(Text).substr(From, To - From))) << File << ": " << Text.substr(From, 200);
}

} // namespace

TEST(LiveCli, RecordIsInItsFileWithinASecondWhenNothingFollowsIt)
{
    TTempDir Dir;
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}/{year}-{month}-{day}.log"}});
    const fs::path A = Dir / "a.example/2024-10-10.log";
    Run.Feed(Record("a.example", 1));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(A.string()) == Written(1); }, 1500ms));
    // A last line without its break is a record too, at the end.
    Run.Feed(Record("b.example", 2) + Record("a.example", 3).substr(0, Record("a.example", 3).size() - 1));
    Run.CloseInput();
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(A.string()), Written(1) + Written(3));
    EXPECT_EQ(ReadFile(Dir / "b.example/2024-10-10.log"), Written(2));
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(3, 3, 2, 0)))) << Run.Out();
    EXPECT_EQ(Run.Err(), "");
}

TEST(LiveCli, RecordFromBeforeMidnightArrivingAfterGoesToItsOwnDay)
{
    TTempDir Dir;
    const std::string Before = "31/Dec/2025:23:59:59 +0100", After = "01/Jan/2026:00:00:01 +0100";
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}/{year}-{month}-{day}.log"}});
    Run.Feed(Record("a.example", 1, Before) + Record("a.example", 2, After) + Record("a.example", 3, Before) +
             Record("a.example", 4, After));
    Run.CloseInput();
    ASSERT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "a.example/2025-12-31.log"), Written(1, Before) + Written(3, Before));
    EXPECT_EQ(ReadFile(Dir / "a.example/2026-01-01.log"), Written(2, After) + Written(4, After));
}

TEST(LiveCli, AppendsToExistingFilesAndCreatesThemWithTheUmask)
{
    TTempDir Dir;
    WriteFile(Dir / "a.example.log", "earlier\r\n");
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}});
    Run.Feed(Record("a.example", 1) + Record("b.example", 2));
    Run.CloseInput();
    ASSERT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "a.example.log"), "earlier\r\n" + Written(1));
    struct stat St {};
    ASSERT_EQ(::stat((Dir / "b.example.log").c_str(), &St), 0);
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    EXPECT_EQ(St.st_mode & 0777, 0666 & ~Mask);
}

TEST(LiveCli, HangUpLetsRotatedFilesGoAndTheNextRecordsMakeNewOnes)
{
    TTempDir Dir;
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}});
    const fs::path A = Dir / "a.example.log", B = Dir / "b.example.log";
    Run.Feed(Record("a.example", 1) + Record("b.example", 2));
    ASSERT_TRUE(WaitUntil([&] { return Holds(A, Written(1)) && Holds(B, Written(2)); }));
    fs::rename(A, Dir / "a.example.log.1");
    fs::rename(B, Dir / "b.example.log.1");
    Run.Signal(SIGHUP);
    Run.Feed(Record("a.example", 3) + Record("b.example", 4));
    ASSERT_TRUE(WaitUntil([&] { return Holds(A, Written(3)) && Holds(B, Written(4)); }));
    Run.Signal(SIGTERM);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "a.example.log.1"), Written(1));
    EXPECT_EQ(ReadFile(Dir / "b.example.log.1"), Written(2));
    EXPECT_EQ(ReadFile(A.string()), Written(3));
    EXPECT_EQ(ReadFile(B.string()), Written(4));
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(4, 4, 2, 0)))) << Run.Out();
}

// Waiting for a FIFO's first writer, the run still ends on SIGTERM, with
// status 0, as a service manager stops it.
TEST(LiveCli, TermEndsARunThatWaitsForItsFifosWriter)
{
    TTempDir Dir;
    const fs::path Fifo = Dir / "access.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    TLiveRun Run(Dir, {{"--live", "-e", Fifo, Dir / "{domain}.log"}, false});
    ASSERT_TRUE(WaitUntil([&] { return Run.TakesTerm(); }));
    Run.Signal(SIGTERM);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(0, 0, 0, 0)))) << Run.Out();
}

// A flood through a FIFO, long records among short ones, and kill -9 in
// the middle. The kernel may end a large write at a page boundary when the
// writer is killed; the next writer (the logger the web server starts
// again) cuts such a tail back under the lock before it writes, so every
// output then holds whole records only.
TEST(LiveCli, KillDuringAFloodLeavesOnlyWholeRecords)
{
    TTempDir Dir;
    const fs::path Fifo = Dir / "access.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const auto Sizes = [&] {
        std::uintmax_t Size = 0;
        for (int D = 0; D < 7; ++D) {
            std::error_code Ec;
            const auto S = fs::file_size(Dir / ("d" + std::to_string(D) + ".example.log"), Ec);
            Size += Ec ? 0 : S;
        }
        return Size;
    };
    {
        TLiveRun Run(Dir, {{"--live", "-e", Fifo, Dir / "{domain}.log"}, false});
        std::atomic<bool> Stop{false};
        std::thread Feeder([&] {
            const int In = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
            if (In < 0)
                return;
            std::string Batch;
            for (int N = 0; !Stop; ++N) {
                std::string R = Record("d" + std::to_string(N % 7) + ".example", N);
                if (N % 50 == 0) // a long record: many writes of the program cut through it
                    R.insert(R.size() - 1, " " + std::string(300000, 'x'));
                Batch += R;
                if (Batch.size() > 8192) {
                    if (::write(In, Batch.data(), Batch.size()) < 0)
                        break; // the reader is gone
                    Batch.clear();
                }
            }
            ::close(In);
        });
        const bool Flowing = WaitUntil([&] { return Sizes() > 8 * 1024 * 1024; });
        Run.Signal(SIGKILL);
        Run.Wait();
        Stop = true;
        Feeder.join();
        ASSERT_TRUE(Flowing) << Run.Err();
    }
    TLiveRun Next(Dir, {{"--live", "-q", "-e", "-", Dir / "{domain}.log"}});
    std::string After;
    for (int D = 0; D < 7; ++D)
        After += Record("d" + std::to_string(D) + ".example", 9000000 + D);
    Next.Feed(After);
    Next.CloseInput();
    ASSERT_EQ(Next.Wait(), 0) << Next.Err();
    for (int D = 0; D < 7; ++D) {
        const fs::path File = Dir / ("d" + std::to_string(D) + ".example.log");
        ExpectWholeRecords(File);
        EXPECT_TRUE(ReadFile(File).ends_with(Written(9000000 + D))) << File;
    }
    // Only such tails are reported, one line each.
    std::istringstream Err(Next.Err());
    for (std::string Line; std::getline(Err, Line);)
        EXPECT_TRUE(std::regex_match(Line, std::regex("varnbrook-split: Cut back \\d+ bytes of an unfinished record at the end of .*")))
            << Line;
}

// Two runs append to the same files at once, as the old and the new logger
// do after a graceful restart: every record of both lands whole, once.
TEST(LiveCli, TwoRunsAppendingToTheSameFilesKeepEveryRecordWhole)
{
    TTempDir Dir;
    const std::string Template = Dir / "{domain}.log";
    std::string Input[2];
    for (int N = 0; N < 40000; ++N)
        Input[N % 2] += Record(N % 3 ? "a.example" : "b.example", N);
    {
        TLiveRun One(Dir, {{"--live", "-q", "-e", "-", Template}});
        TLiveRun Two(Dir, {{"--live", "-q", "-e", "-", Template}});
        std::thread Feeder([&] { One.Feed(Input[0]); One.CloseInput(); });
        Two.Feed(Input[1]);
        Two.CloseInput();
        Feeder.join();
        EXPECT_EQ(One.Wait(), 0) << One.Err();
        EXPECT_EQ(Two.Wait(), 0) << Two.Err();
    }
    const std::string A = ReadFile(Dir / "a.example.log"), B = ReadFile(Dir / "b.example.log");
    ExpectWholeRecords(Dir / "a.example.log");
    ExpectWholeRecords(Dir / "b.example.log");
    for (int N = 0; N < 40000; N += 997) {
        const std::string& In = N % 3 ? A : B;
        EXPECT_EQ(CountOf(In, Written(N)), 1u) << N;
    }
    EXPECT_EQ(CountOf(A, "\r\n") + CountOf(B, "\r\n"), 40000u);
}

// A file that cannot grow (the file size limit stands in for a full disk):
// the run reports it, keeps the other outputs current, holds what it can,
// drops and counts the oldest past the bound, and writes the rest once the
// file has room again.
TEST(LiveCli, FullFileIsReportedHeldAndWrittenWhenThereIsRoomAgain)
{
    TTempDir Dir;
    const fs::path A = Dir / "a.example.log", B = Dir / "b.example.log";
    const std::size_t RecordSize = Written(100000).size();
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}, true, 64 * 1024, 0,
                       {"VARNBROOK_LIVE_HOLD_BYTES=16384"}});
    // Enough to fill a.example.log up to its limit, then more.
    int N = 100000;
    std::string Fill;
    while ((Fill.size() / Record("a.example", N).size() + 1) * RecordSize < 64 * 1024)
        Fill += Record("a.example", N++);
    Run.Feed(Fill);
    ASSERT_TRUE(WaitUntil([&] { return Holds(A, Written(N - 1)); }));
    const int FirstHeld = N;
    std::string Over;
    for (int I = 0; I < 400; ++I)
        Over += Record("a.example", N++); // 32 KiB, far past the 16 KiB held for failing files
    Run.Feed(Over + Record("b.example", 1));
    ASSERT_TRUE(WaitUntil([&] { return Holds(B, Written(1)); })) << Run.Err();
    ASSERT_TRUE(WaitUntil([&] { return Run.Err().find("File too large") != std::string::npos; })) << Run.Err();
    EXPECT_EQ(Run.Err().find("varnbrook-split: Stream write error: " + A.string() + ": File too large\n"), 0u)
        << Run.Err();
    EXPECT_EQ(CountOf(Run.Err(), "Stream write error"), 1u) << "once a minute per file";
    const std::string Full = ReadFile(A.string());
    EXPECT_TRUE(Full.ends_with(Written(FirstHeld - 1))) << "a failed write is cut back";

    // Room again: the held records are written, the dropped ones reported.
    ::truncate(A.c_str(), 0);
    ASSERT_TRUE(WaitUntil([&] { return Holds(A, Written(N - 1)); })) << Run.Err();
    Run.Feed(Record("a.example", N++));
    Run.CloseInput();
    ASSERT_EQ(Run.Wait(), 0) << Run.Err();
    const std::string Later = ReadFile(A.string());
    ExpectWholeRecords(A);
    const long Dropped = 400 - static_cast<long>(CountOf(Later, "\r\n")) + 1;
    EXPECT_GT(Dropped, 0);
    EXPECT_TRUE(Later.ends_with(Written(N - 2) + Written(N - 1))) << "the newest are kept";
    EXPECT_NE(Run.Err().find("varnbrook-split: Dropped " + std::to_string(Dropped) + " records of " + A.string() +
                             " that could not be written\n"),
              std::string::npos)
        << Run.Err();
    const long Total = N - 100000 + 1;
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(Total, Total - Dropped, 2, Dropped)))) << Run.Out();
}

// Anyone who can read one output can lock it (flock -s FILE sleep 30): that
// output holds its records and is reported once, the others stay current,
// and the signals still end the run at once.
TEST(LiveCli, ForeignLockStopsOnlyItsOwnFile)
{
    TTempDir Dir;
    const fs::path A = Dir / "a.example.log", B = Dir / "b.example.log", C = Dir / "c.example.log";
    WriteFile(A, "");
    const auto LockA = [&] {
        const int Held = ::open(A.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::flock(Held, LOCK_SH), 0);
        return Held;
    };
    int Held = LockA();
    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}});
    Run.Feed(Record("a.example", 1) + Record("b.example", 2) + Record("c.example", 3));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(B) == Written(2) && ReadFile(C) == Written(3); }, 1500ms))
        << Run.Err();
    const std::string Locked = "varnbrook-split: Stream write error: " + A.string() + ": Locked by another process\n";
    ASSERT_TRUE(WaitUntil([&] { return Run.Err() == Locked; })) << Run.Err();
    EXPECT_EQ(ReadFile(A), "");

    // Let go, the held record follows; locked again, the next one waits,
    // without a second report within the minute.
    ::close(Held);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(A) == Written(1); }, 3s)) << Run.Err();
    Held = LockA();
    Run.Feed(Record("a.example", 4) + Record("b.example", 5));
    ASSERT_TRUE(WaitUntil([&] { return Holds(B, Written(5)); }, 1500ms)) << Run.Err();
    const auto Sent = std::chrono::steady_clock::now();
    Run.Signal(SIGTERM);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - Sent, 1s);
    ::close(Held);
    EXPECT_EQ(ReadFile(A), Written(1));
    EXPECT_EQ(Run.Err(), Locked + "varnbrook-split: Dropped 1 records of " + A.string() + " that could not be written\n");
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(5, 4, 3, 1)))) << Run.Out();
}

// Things planted at output paths by whoever can write the folders: a FIFO
// (with a reader, so records written there would vanish into it), a link
// to a file outside the tree, and a folder that is another user's link.
// Each is reported and nothing goes through it; a folder link the
// administrator made is followed. The run still ends on SIGTERM.
TEST(LiveCli, PlantedFifoAndLinksAreNotWrittenThrough)
{
    TTempDir Dir;
    const auto Out = [&](const std::string& Domain) { return Dir / ("out/" + Domain + "/access.log"); };
    for (const char* Domain : {"fifo.example", "link.example"})
        fs::create_directories(Dir / ("out/" + std::string(Domain)));
    fs::create_directories(Dir / "outside");
    fs::create_directories(Dir / "elsewhere");
    const std::string Secret = Dir / "outside/secret";
    WriteFile(Secret, "secret\n");
    const auto SecretTime = fs::last_write_time(Secret);
    ASSERT_EQ(::mkfifo(Out("fifo.example").c_str(), 0666), 0);
    const int Reader = ::open(Out("fifo.example").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(Reader, 0);
    fs::create_symlink(Secret, Out("link.example"));
    fs::create_directory_symlink(Dir / "elsewhere", Dir / "out/admin.example");
    // A folder link of another user can only be made by root.
    const bool Root = ::geteuid() == 0;
    if (Root) {
        fs::create_directory_symlink(Dir / "outside", Dir / "out/other.example");
        ASSERT_EQ(::lchown((Dir / "out/other.example").c_str(), 65534, 65534), 0);
    }

    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "out/{domain}/access.log"}});
    Run.Feed(Record("fifo.example", 1) + Record("link.example", 2) + Record("other.example", 3) +
             Record("admin.example", 4) + Record("good.example", 5));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Out("good.example")) == Written(5); }, 1500ms)) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "elsewhere/access.log"), Written(4));
    std::string Expected = "varnbrook-split: Cannot create file \"" + Out("fifo.example") + "\". Not a regular file.\n" +
                           "varnbrook-split: Cannot create file \"" + Out("link.example") + "\". Is a symbolic link.\n";
    if (Root)
        Expected += "varnbrook-split: Cannot create file \"" + Out("other.example") +
                    "\". The folder other.example is a symbolic link owned by another user.\n";
    ASSERT_TRUE(WaitUntil([&] { return Run.Err() == Expected; })) << Run.Err();
    Run.Signal(SIGTERM);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();

    char Piece[16];
    EXPECT_EQ(::read(Reader, Piece, sizeof Piece), 0) << "written into the FIFO";
    ::close(Reader);
    EXPECT_EQ(ReadFile(Secret), "secret\n");
    EXPECT_EQ(fs::last_write_time(Secret), SecretTime);
    EXPECT_FALSE(fs::exists(Dir / "outside/access.log"));
    EXPECT_TRUE(fs::is_symlink(Out("link.example")));
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(5, Root ? 2 : 3, Root ? 2 : 3, Root ? 3 : 2))))
        << Run.Out();
}

// SIGTERM while a record has come in part: the run waits up to a second for
// its rest; what stays unfinished is not written (the next logger of a
// graceful restart would write its rest as a record of its own) but
// dropped and reported. A second signal does not wait.
TEST(LiveCli, TermInTheMiddleOfARecordWritesNoPartOfIt)
{
    const std::string Second = Record("a.example", 2);
    const std::size_t Cut = Second.find("/r2") + 2; // ends in "GET /r"
    const struct {
        const char* Name;
        bool RestComes;
        bool SignalTwice;
    } Cases[] = {{"the rest comes in time", true, false},
                 {"the rest never comes", false, false},
                 {"a second signal", false, true}};
    for (const auto& Case : Cases) {
        TTempDir Dir;
        const fs::path A = Dir / "a.example.log";
        TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}});
        Run.Feed(Record("a.example", 1) + Second.substr(0, Cut));
        ASSERT_TRUE(WaitUntil([&] { return ReadFile(A) == Written(1); })) << Case.Name;
        Run.Signal(SIGTERM);
        std::this_thread::sleep_for(200ms); // taken, the rest still missing
        if (Case.SignalTwice)
            Run.Signal(SIGTERM);
        if (Case.RestComes)
            Run.Feed(Second.substr(Cut));
        EXPECT_EQ(Run.Wait(), 0) << Case.Name << Run.Err();
        std::size_t Files = 0;
        for (const auto& Entry : fs::directory_iterator(Dir.Path()))
            Files += Entry.path().extension() == ".log";
        EXPECT_EQ(Files, 1u) << Case.Name;
        if (Case.RestComes) {
            EXPECT_EQ(ReadFile(A), Written(1) + Written(2)) << Case.Name;
            EXPECT_EQ(Run.Err(), "") << Case.Name;
            EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(2, 2, 1, 0)))) << Case.Name << Run.Out();
        } else {
            EXPECT_EQ(ReadFile(A), Written(1)) << Case.Name;
            EXPECT_EQ(Run.Err(), "varnbrook-split: Dropped an unfinished record of " + std::to_string(Cut) +
                                     " bytes at the end\n")
                << Case.Name;
            EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(2, 1, 1, 1)))) << Case.Name << Run.Out();
        }
    }
}

// A gzip stream through a pipe whose writer pauses after a record: what has
// come is inflated at once, whether the writer flushed (Z_SYNC_FLUSH) or
// ended a member (as a writer that makes a member per flush does).
TEST(LiveCli, GZipRecordBeforeAPauseIsInItsFileWithinASecond)
{
    std::string Before; // enough that the pause falls far behind the first reads
    for (int N = 0; N < 3000; ++N)
        Before += Record("b.example", 100 + N);
    for (const bool MemberEnds : {false, true}) {
        TTempDir Dir;
        z_stream Z{};
        ASSERT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        const auto Deflate = [&](const std::string& Text, int Flush) {
            std::string Out(deflateBound(&Z, Text.size()) + 64, '\0');
            Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text.data()));
            Z.avail_in = static_cast<uInt>(Text.size());
            Z.next_out = reinterpret_cast<Bytef*>(Out.data());
            Z.avail_out = static_cast<uInt>(Out.size());
            EXPECT_NE(deflate(&Z, Flush), Z_STREAM_ERROR);
            Out.resize(Out.size() - Z.avail_out);
            if (Flush == Z_FINISH)
                deflateReset(&Z);
            return Out;
        };
        TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}.log"}});
        Run.Feed(Deflate(Before + Record("a.example", 1), MemberEnds ? Z_FINISH : Z_SYNC_FLUSH));
        EXPECT_TRUE(WaitUntil([&] { return ReadFile(Dir / "a.example.log") == Written(1); }, 1500ms))
            << (MemberEnds ? "member end " : "sync flush ") << Run.Err();
        Run.Feed(Deflate(Record("a.example", 2), Z_FINISH));
        deflateEnd(&Z);
        Run.CloseInput();
        EXPECT_EQ(Run.Wait(), 0) << Run.Err();
        EXPECT_EQ(ReadFile(Dir / "a.example.log"), Written(1) + Written(2));
        EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(3002, 3002, 2, 0)))) << Run.Out();
    }
}

TEST(LiveCli, MaxFilesSendsAFloodOfMadeUpHostsToUnknown)
{
    TTempDir Dir;
    TLiveRun Run(Dir, {{"--live", "-e", "--max-files", "50", "-", Dir / "{domain}.log"}});
    std::string Flood;
    for (int N = 0; N < 3000; ++N)
        Flood += Record("h" + std::to_string(N) + ".example", N);
    Run.Feed(Flood);
    Run.CloseInput();
    ASSERT_EQ(Run.Wait(), 0) << Run.Err();
    std::size_t Files = 0;
    for (const auto& Entry : fs::directory_iterator(Dir.Path()))
        Files += Entry.path().extension() == ".log";
    EXPECT_EQ(Files, 51u);
    EXPECT_EQ(ReadFile(Dir / "h49.example.log"), Written(49));
    EXPECT_EQ(CountOf(ReadFile(Dir / "_unknown.log"), "\r\n"), 2950u);
    EXPECT_TRUE(ReadFile(Dir / "_unknown.log").starts_with(Written(50) + Written(51)));
    EXPECT_EQ(Run.Err(), "varnbrook-split: More than 50 domains: the records of further domains go to _unknown\n");
}

TEST(LiveCli, FiveThousandSitesUnderSixtyFourDescriptors)
{
    TTempDir Dir;
    TLiveRun Run(Dir, {{"--live", "-q", "-e", "-", Dir / "{domain}.log"}, true, RLIM_INFINITY, 64});
    std::string Flood;
    for (int Round = 0; Round < 2; ++Round)
        for (int N = 0; N < 5000; ++N)
            Flood += Record("site" + std::to_string(N) + ".example", Round * 5000 + N);
    Run.Feed(Flood);
    Run.CloseInput();
    ASSERT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(Run.Err(), "");
    for (int N = 0; N < 5000; N += 499)
        EXPECT_EQ(ReadFile(Dir / ("site" + std::to_string(N) + ".example.log")),
                  Written(N) + Written(5000 + N));
}

// A CR at the end of one read and its LF at the start of the next are one
// break; a gzip stream is inflated, and a damaged one ends the run after its
// records that came whole are written; one OUTPUT takes the records of one
// domain.
TEST(LiveCli, BreaksAcrossReadsGzipInputAndOneOutput)
{
    TTempDir Dir;
    {
        TLiveRun Run(Dir, {{"--live", "-d", "a.example", "-", Dir / "a.log"}});
        std::string First = Record("a.example", 1);
        First.back() = '\r';
        Run.Feed(First);
        ASSERT_TRUE(WaitUntil([&] { return Holds(Dir / "a.log", Written(1)); }));
        Run.Feed("\n" + Record("b.example", 2) + Record("a.example", 3));
        Run.CloseInput();
        ASSERT_EQ(Run.Wait(), 0) << Run.Err();
        EXPECT_EQ(ReadFile(Dir / "a.log"), Written(1) + Written(3));
        EXPECT_TRUE(std::regex_match(Run.Out(), std::regex("Analysed Records: 3\nFound Records: 2\nRemoved Domains: 0\n"
                                                           "Time: \\d+ ms\nDropped Records: 0\n")))
            << Run.Out();
    }
    {
        WriteFile(Dir / "log", Record("a.example", 4) + Record("b.example", 5));
        ASSERT_EQ(std::system(("gzip -c '" + Dir / "log" + "' > '" + Dir / "log.gz" + "'").c_str()), 0);
        TLiveRun Run(Dir, {{"--live", "-q", "-e", "-", Dir / "{domain}.log"}});
        Run.Feed(ReadFile(Dir / "log.gz"));
        Run.CloseInput();
        ASSERT_EQ(Run.Wait(), 0) << Run.Err();
        EXPECT_EQ(ReadFile(Dir / "a.example.log"), Written(4));
        EXPECT_EQ(ReadFile(Dir / "b.example.log"), Written(5));
    }
    {
        std::string Damaged = ReadFile(Dir / "log.gz");
        Damaged[Damaged.size() - 8] ^= 1; // the checksum
        TLiveRun Run(Dir, {{"--live", "-q", "-e", "-", Dir / "damaged/{domain}.log"}});
        Run.Feed(Damaged);
        Run.CloseInput();
        EXPECT_EQ(Run.Wait(), 1);
        EXPECT_EQ(Run.Err(), "varnbrook-split: standard input: checksum error\n");
        EXPECT_EQ(ReadFile(Dir / "damaged/a.example.log"), Written(4));
        EXPECT_EQ(ReadFile(Dir / "damaged/b.example.log"), Written(5));
    }
}

// zstd, xz and bzip2 input streams are decompressed as gzip is, one after
// another; a stream cut short is split as far as it goes, and the run ends
// with status 3 and says so.
TEST(LiveCli, CompressedInputOfEveryKind)
{
    TTempDir Dir;
    const std::string Records = Record("a.example", 6) + Record("b.example", 7);
    std::string Stream;
    for (const char* Command : {"zstd -q -c", "xz -q -c", "bzip2 -q -c"})
        Stream += RealCompressors::Filter(Command, Records);
    {
        TLiveRun Run(Dir, {{"--live", "-q", "-e", "-", Dir / "{domain}.log"}});
        Run.Feed(Stream);
        Run.CloseInput();
        ASSERT_EQ(Run.Wait(), 0) << Run.Err();
        EXPECT_EQ(ReadFile(Dir / "a.example.log"), Written(6) + Written(6) + Written(6));
        EXPECT_EQ(ReadFile(Dir / "b.example.log"), Written(7) + Written(7) + Written(7));
    }
    const std::string Zst = RealCompressors::Filter("zstd -q -c", Records);
    TLiveRun Run(Dir, {{"--live", "-q", "-d", "a.example", "-", Dir / "cut.log"}});
    Run.Feed(Zst.substr(0, Zst.size() - 2)); // without the end of its checksum
    Run.CloseInput();
    EXPECT_EQ(Run.Wait(), 3);
    EXPECT_EQ(Run.Err(), "varnbrook-split: standard input: unexpected end of zstd stream\n"
                         "varnbrook-split: completed, but standard input was cut short after 2 records\n");
    EXPECT_EQ(ReadFile(Dir / "cut.log"), Written(6));
}

// The real zstd behind a FIFO, paused in the middle of its frame: the
// blocks it has written are decompressed at once, so the records in them
// are in their files within a second, though the frame goes on later.
TEST(LiveCli, ZstdRecordBeforeAPauseIsInItsFileWithinASecond)
{
    TTempDir Dir;
    const fs::path Fifo = Dir / "access.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    TLiveRun Run(Dir, {{"--live", "-q", "-e", Fifo, Dir / "{domain}.log"}, false});
    // One thread, so that zstd writes each block as soon as it is full;
    // enough records behind the first that its block is written.
    std::unique_ptr<FILE, int (*)(FILE*)> Zstd(
        ::popen(("zstd -q -c --single-thread > '" + Fifo.string() + "'").c_str(), "w"), ::pclose);
    ASSERT_NE(Zstd, nullptr);
    std::string Text = Record("a.example", 1);
    for (int N = 0; N < 12000; ++N)
        Text += Record("b.example", 100 + N);
    ASSERT_EQ(std::fwrite(Text.data(), 1, Text.size(), Zstd.get()), Text.size());
    std::fflush(Zstd.get());
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Dir / "a.example.log") == Written(1); }, 1500ms)) << Run.Err();
    const std::string Last = Record("a.example", 2);
    std::fwrite(Last.data(), 1, Last.size(), Zstd.get());
    EXPECT_EQ(::pclose(Zstd.release()), 0);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "a.example.log"), Written(1) + Written(2));
    EXPECT_EQ(CountOf(ReadFile(Dir / "b.example.log"), "\r\n"), 12000u);
}

TEST(LiveCli, UsageErrors)
{
    TTempDir Dir;
    const std::string Compressed =
        "--live writes plain files; compress them after rotation, not with -z, --zstd, or a .gz or .zst name";
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } Cases[] = {
        {{"--live", "-e", "-", Dir / "{domain}.log.gz"}, Compressed},
        {{"--live", "-z", "-e", "-", Dir / "{domain}.log"}, Compressed},
        {{"--live", "-e", "-", Dir / "{domain}.log.zst"}, Compressed},
        {{"--live", "--zstd", "-", Dir / "out.log"}, Compressed},
        {{"--live", "-e", "-", Dir / "x.log", Dir / "{domain}.log"}, "--live reads exactly one INPUT"},
        {{"--live", "-e", "--max-files", "0", "-", Dir / "{domain}.log"}, "--max-files: must be at least 1"},
        {{"--live", "-e", "--max-files", "18446744073709551616", "-", Dir / "{domain}.log"},
         "--max-files: 18446744073709551616 is too large"},
    };
    for (const auto& Case : Cases) {
        TLiveRun Run(Dir, {Case.Args});
        Run.CloseInput();
        EXPECT_EQ(Run.Wait(), 2);
        EXPECT_TRUE(Run.Err().starts_with("varnbrook-split: " + Case.Message + "\n")) << Run.Err();
    }
}

// Behind a real Apache: each request is in its host's file for the day
// within a second and a half; after a graceful restart (a new logger takes
// over while the old one drains) and a stop, every request is there once.
TEST(LiveApache, PipedLoggerSplitsByHostThroughAGracefulRestart)
{
    TTempDir Dir;
    const std::vector<std::string> Hosts{"one.example", "two.example", "three.example"};
    peers::TApacheServer Apache(Hosts);
    Apache.Logging = "LogFormat \"%v:%p %h %l %u %t \\\"%r\\\" %>s %O \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\"\" "
                     "vhost_combined\n"
                     "CustomLog \"|" + Program + " --live -q -p vhost -e - " + Dir.Path().string() +
                     "/{domain}/{year}-{month}-{day}.log\" vhost_combined\n";
    Apache.Start(); // fails the test with Apache's reason when it cannot start

    // The day as Apache stamps it: the local date of the request.
    const auto Today = [] {
        const std::time_t Now = std::time(nullptr);
        std::tm Local{};
        ::localtime_r(&Now, &Local);
        char Text[16];
        std::strftime(Text, sizeof Text, "%Y-%m-%d", &Local);
        return std::string(Text);
    };
    const auto FileOf = [&](const std::string& Host, const std::string& Day) {
        return Dir / (Host + "/" + Day + ".log");
    };
    std::map<std::string, std::vector<std::string>> Sent; // host: request paths
    std::set<std::string> Days;
    int Number = 0;
    const auto SendAll = [&](bool CheckLatency) {
        for (const std::string& Host : Hosts) {
            const std::string Path = "/req" + std::to_string(Number++);
            EXPECT_EQ(Apache.Send(peers::TRequest(Host, Path)), 404);
            const auto Sent_ = std::chrono::steady_clock::now();
            Sent[Host].push_back(Path);
            const std::string Day = Today();
            Days.insert(Day);
            if (CheckLatency) {
                EXPECT_TRUE(WaitUntil([&] { return Holds(FileOf(Host, Day), " " + Path + " "); }, 1500ms))
                    << Host << Path << " not in its file after "
                    << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Sent_)
                           .count()
                    << " ms\n"
                    << Apache.Diagnostics();
            }
        }
    };
    SendAll(true);
    SendAll(false);
    Apache.Graceful();
    SendAll(true);
    SendAll(false);
    Apache.Stop();

    for (const std::string& Host : Hosts) {
        std::string All;
        for (const std::string& Day : Days)
            All += ReadFile(FileOf(Host, Day));
        EXPECT_EQ(CountOf(All, "\r\n"), Sent[Host].size()) << Host << ":\n" << All;
        for (const std::string& Path : Sent[Host])
            EXPECT_EQ(CountOf(All, "\"GET " + Path + " HTTP/1.1\""), 1u) << Host << Path << ":\n" << All;
    }
}

// In production the program runs behind the server as root and gives up
// root's rights with --user; a run as root without it is warned about.
TEST(LiveProduction, RootWithoutUserIsWarnedOnce)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test needs root, as CI runs it";
    TTempDir Dir;
    ::chmod(Dir.Path().c_str(), 0777);
    for (const bool User : {false, true}) {
        std::vector<std::string> Args{"--live", "-q", "-e", "-", Dir / (User ? "{domain}.nobody" : "{domain}.root")};
        if (User)
            Args.insert(Args.begin(), {"--user", "nobody"});
        TLiveRun Run(Dir, {Args});
        Run.Feed(Record("a.example", 1));
        Run.CloseInput();
        EXPECT_EQ(Run.Wait(), 0) << Run.RawErr();
        EXPECT_EQ(Run.RawErr(), User ? "" : TLiveRun::RootWarning);
    }
}

// --user: the input (a FIFO only root may read) and the pid file (in a
// folder of root's, as /run) are opened as root, then the process runs as
// nobody, with no id of root left, and its files are nobody's. A folder
// only root may write fails its output, which holds its records and
// reports the reason, until the folder is given over. The pid file, which
// nobody may not remove, is left unlocked at the end.
TEST(LiveProduction, UserRunsWithoutRootAndItsFilesAreItsOwn)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test gives up root's rights and must run as root, as CI runs it";
    TTempDir Dir;
    ::chmod(Dir.Path().c_str(), 0755);
    const fs::path Fifo = Dir / "access.fifo";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    fs::create_directories(Dir / "out/root.example");
    ASSERT_EQ(::chown((Dir / "out").c_str(), 65534, 65534), 0);
    fs::create_directories(Dir / "run");
    const fs::path PidFile = Dir / "run/live.pid";
    TLiveRun Run(Dir, {{"--live", "--user", "nobody", "--pid-file", PidFile, "-e", Fifo, Dir / "out/{domain}/access.log"},
                       false});
    const int In = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(In, 0);
    const std::string Records = Record("a.example", 1) + Record("root.example", 2);
    ASSERT_EQ(::write(In, Records.data(), Records.size()), static_cast<ssize_t>(Records.size()));
    const fs::path A = Dir / "out/a.example/access.log", Root = Dir / "out/root.example/access.log";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(A) == Written(1); }, 1500ms)) << Run.Err();
    EXPECT_EQ(ReadFile(PidFile), std::to_string(Run.Pid()) + "\n");

    std::istringstream Status(ReadFile("/proc/" + std::to_string(Run.Pid()) + "/status"));
    std::map<std::string, std::string> Ids;
    for (std::string Line; std::getline(Status, Line);)
        for (const char* Name : {"Uid:", "Gid:", "Groups:", "CapEff:", "CapPrm:"})
            if (Line.starts_with(Name))
                Ids[Name] = Line.substr(std::string_view(Name).size());
    EXPECT_TRUE(std::regex_match(Ids["Uid:"], std::regex("\\s*65534\\s+65534\\s+65534\\s+65534\\s*"))) << Ids["Uid:"];
    EXPECT_TRUE(std::regex_match(Ids["Gid:"], std::regex("\\s*65534\\s+65534\\s+65534\\s+65534\\s*"))) << Ids["Gid:"];
    EXPECT_EQ(Ids["Groups:"].find(" 0 "), std::string::npos) << Ids["Groups:"];
    EXPECT_TRUE(std::regex_match(Ids["CapEff:"], std::regex("\\s*0+"))) << Ids["CapEff:"];
    EXPECT_TRUE(std::regex_match(Ids["CapPrm:"], std::regex("\\s*0+"))) << Ids["CapPrm:"];
    for (const fs::path& Name : {A.parent_path(), A}) {
        struct stat St {};
        ASSERT_EQ(::stat(Name.c_str(), &St), 0) << Name;
        EXPECT_EQ(St.st_uid, 65534u) << Name;
        EXPECT_EQ(St.st_gid, 65534u) << Name;
    }

    ASSERT_TRUE(WaitUntil([&] { return Run.Err().find("Permission denied") != std::string::npos; })) << Run.Err();
    EXPECT_EQ(Run.RawErr(), "varnbrook-split: Cannot create file \"" + Root.string() + "\". Permission denied.\n");
    ASSERT_EQ(::chown(Root.parent_path().c_str(), 65534, 65534), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Root) == Written(2); }, 3s)) << Run.Err();
    ::close(In);
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex(Counters(2, 2, 2, 0)))) << Run.Out();
    const int Left = ::open(PidFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(Left, 0);
    EXPECT_EQ(::flock(Left, LOCK_EX | LOCK_NB), 0);
    ::close(Left);
}

// The link of a domain follows the new day's file at its first record, and
// `tail -F` on it sees the records of both days. A late record of the day
// before does not move it back; a file where a link belongs is reported
// and left alone.
TEST(LiveProduction, LinkFollowsTheNewDaysFileAndTailFollowsTheLink)
{
    TTempDir Dir;
    const std::string Day1 = "31/Dec/2026:23:59:58 +0100", Day2 = "01/Jan/2027:00:00:01 +0100";
    const fs::path Link = Dir / "a.example/current.log", Planted = Dir / "b.example/current.log";
    fs::create_directories(Dir / "b.example");
    WriteFile(Planted, "mine\n");

    // tail -F from the first line, polling every tenth of a second.
    const fs::path Seen = Dir / "tail.out";
    const int TailOut = ::open(Seen.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t Tail = ::fork();
    if (Tail == 0) {
        ::dup2(TailOut, 1);
        ::dup2(::open("/dev/null", O_WRONLY), 2);
        ::execlp("tail", "tail", "-F", "-n", "+1", "-s", "0.1", Link.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(TailOut);
    struct TStopTail {
        pid_t Pid;
        ~TStopTail() { ::kill(Pid, SIGTERM); ::waitpid(Pid, nullptr, 0); }
    } StopTail{Tail};

    TLiveRun Run(Dir, {{"--live", "-e", "-", Dir / "{domain}/{year}-{month}-{day}.log", "--link",
                        Dir / "{domain}/current.log"}});
    Run.Feed(Record("a.example", 1, Day1) + Record("b.example", 2, Day1));
    ASSERT_TRUE(WaitUntil([&] { return Holds(Seen, Written(1, Day1)); })) << Run.Err();
    EXPECT_EQ(fs::read_symlink(Link), "2026-12-31.log");
    Run.Feed(Record("a.example", 3, Day2));
    ASSERT_TRUE(WaitUntil([&] { return fs::read_symlink(Link) == "2027-01-01.log"; }, 1500ms)) << Run.Err();
    EXPECT_TRUE(WaitUntil([&] { return Holds(Seen, Written(3, Day2)); })) << ReadFile(Seen);
    Run.Feed(Record("a.example", 4, Day1));
    ASSERT_TRUE(WaitUntil([&] { return Holds(Dir / "a.example/2026-12-31.log", Written(4, Day1)); })) << Run.Err();
    Run.Feed(Record("a.example", 5, Day2));
    EXPECT_TRUE(WaitUntil([&] { return Holds(Seen, Written(5, Day2)); })) << ReadFile(Seen);
    EXPECT_EQ(fs::read_symlink(Link), "2027-01-01.log");
    Run.CloseInput();
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(Run.Err(), "varnbrook-split: Cannot create link \"" + Planted.string() + "\". Not a symbolic link.\n");
    EXPECT_EQ(ReadFile(Planted), "mine\n");
}

// Syslog input from a central log host: each record's file is named by its
// domain and the header's host; a line that is not syslog goes whole to
// _unknown and is counted.
TEST(LiveProduction, SyslogRecordsGoToTheirServersFiles)
{
    TTempDir Dir;
    TLiveRun Run(Dir, {{"--live", "--syslog", "-e", "-", Dir / "{domain}/{server}.log"}});
    const std::string NotSyslog = Record("c.example", 3);
    Run.Feed("<190>Dec 17 07:00:00 web1 nginx: " + Record("a.example", 1) +
             "2026-12-17T07:00:00.5+01:00 Web2 nginx: " + Record("a.example", 2));
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(Dir / "a.example/web2.log") == Written(2); }, 1500ms)) << Run.Err();
    Run.Feed(NotSyslog);
    Run.CloseInput();
    EXPECT_EQ(Run.Wait(), 0) << Run.Err();
    EXPECT_EQ(ReadFile(Dir / "a.example/web1.log"), Written(1));
    EXPECT_EQ(ReadFile(Dir / "_unknown/_unknown.log"), NotSyslog.substr(0, NotSyslog.size() - 1) + "\r\n");
    EXPECT_TRUE(std::regex_match(Run.Out(), std::regex("Analysed Records: 3\nFound Records: 3\nRemoved Domains: 0\n"
                                                       "Time: \\d+ ms\nWritten Files: 3\nNot Syslog Records: 1\n"
                                                       "Dropped Records: 0\n")))
        << Run.Out();

    // One domain: its records from every server; a line that is not
    // syslog is none of its records.
    TLiveRun One(Dir, {{"--live", "--syslog", "-d", "a.example", "-", Dir / "a.log"}});
    One.Feed("<190>Dec 17 07:00:00 web1 nginx: " + Record("a.example", 1) + Record("a.example", 4) +
             "<13>1 2026-12-17T07:00:00Z web3 nginx - - - " + Record("b.example", 5) +
             "2026-12-17T07:00:00.5+01:00 web2 nginx: " + Record("a.example", 2));
    One.CloseInput();
    EXPECT_EQ(One.Wait(), 0) << One.Err();
    EXPECT_EQ(ReadFile(Dir / "a.log"), Written(1) + Written(2));
    EXPECT_TRUE(std::regex_match(One.Out(), std::regex("Analysed Records: 4\nFound Records: 2\nRemoved Domains: 0\n"
                                                       "Time: \\d+ ms\nNot Syslog Records: 1\nDropped Records: 0\n")))
        << One.Out();
}
