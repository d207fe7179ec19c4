// What the tests of varnbrook-split share: the real program, spawned with
// real files and pipes; gzip files come from the real gzip.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawn is handed this process's environment through environ, so the program sees the same
// variables as the test runner.
extern char** environ;

namespace fs = std::filesystem;

namespace cli_test {

// VARNBROOK_SPLIT must expand to a string naming the program's path: Run passes it straight to
// posix_spawn, which does not search PATH.
const std::string Program = VARNBROOK_SPLIT;

// A small "1und1" log: the domain field follows the byte count.
const std::string Log1und1 =
    "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 example.com \"-\" \"UA\"\n"
    "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET http://www.example.com/b HTTP/1.1\" 200 200 www.example.com \"-\" \"UA\"\n"
    "1.1.1.3 - - [10/Oct/2024:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 300 other.org \"-\" \"UA\"\n";

// The same records in the "hosteurope" layout: the domain comes last, quoted.
const std::string LogHosteurope =
    "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 \"-\" \"UA\" \"example.com\"\n"
    "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 200 \"-\" \"UA\" \"www.example.com\"\n"
    "1.1.1.3 - - [10/Oct/2024:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 300 \"-\" \"UA\" \"other.org\"\n";

// Pieces of the three records in Log1und1, up to the byte count. The domain field and Tail
// (referer and user agent) are cut off, so expected outputs can be assembled as A + Tail, or A + "
// example.com" + Tail when the domain field is kept.
const std::string A = "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100";
const std::string B = "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET http://www.example.com/b HTTP/1.1\" 200 200";
// B as it reads once the scheme and host are taken out of its request; it equals the second record
// of LogHosteurope.
const std::string BStripped = "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 200";
const std::string C = "1.1.1.3 - - [10/Oct/2024:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 300";
const std::string Tail = " \"-\" \"UA\"";

// Expected output uses CRLF line ends although the logs use LF. For example, Lines({"x", "y"})
// gives "x\r\ny\r\n", and an empty vector gives "".
inline std::string Lines(const std::vector<std::string>& L)
{
    std::string Out;
    for (const auto& Line : L)
        Out += Line + "\r\n";
    return Out;
}

// The four result lines with the given counts; any time.
inline std::string Counters(long Analysed, long Found, long Removed)
{
    // Builds a regular expression, not literal text. The only pattern part is \d+ for the elapsed
    // time, so Counters(3, 1, 0) matches "Analysed Records: 3\nFound Records: 1\nRemoved Domains:
    // 0\nTime: 12 ms\n" for any number of milliseconds.
    return "Analysed Records: " + std::to_string(Analysed) + "\nFound Records: " + std::to_string(Found) +
           "\nRemoved Domains: " + std::to_string(Removed) + "\nTime: \\d+ ms\n";
}

inline bool MatchesCounters(const std::string& Text, long Analysed, long Found, long Removed)
{
    // regex_match must cover all of Text, so any extra output before or after the four lines fails
    // the match.
    return std::regex_match(Text, std::regex(Counters(Analysed, Found, Removed)));
}

inline std::string ReadFile(const fs::path& Name)
{
    // Binary mode keeps CRLF ends as written. A file that cannot be opened yields an empty string
    // rather than an error, since nothing is inserted into S.
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

inline void WriteFile(const fs::path& Name, const std::string& Data)
{
    // Truncates, so a second write to the same name replaces the content rather than adding to it.
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out << Data;
}

// Every regular file below Dir, by its path relative to Dir, with its content.
inline std::map<std::string, std::string> Tree(const fs::path& Dir)
{
    std::map<std::string, std::string> Files;
    // Keys are relative paths, so two trees can be compared as maps regardless of where they live;
    // folders and other non-regular entries are skipped.
    for (const auto& Entry : fs::recursive_directory_iterator(Dir))
        if (Entry.is_regular_file())
            Files[fs::relative(Entry.path(), Dir).string()] = ReadFile(Entry.path());
    return Files;
}


// Status stays -1 only if Run never fills it. Out and Err stay empty when that stream was sent to
// a descriptor or appended file instead of Run's capture files.
struct TResult {
    int Status = -1;
    long MaxRssKiB = 0; // the program's peak memory
    std::string Out;
    std::string Err;
};

// How the program's standard streams are connected.
struct TInvocation {
    std::vector<std::string> Args;
    // When StdinPipe is set, StdinFile is ignored. With neither, Run connects /dev/null.
    std::optional<fs::path> StdinFile;      // redirected from a file
    std::optional<std::string> StdinPipe;   // or fed through a pipe
    std::optional<fs::path> StdoutAppend;   // stdout appended to this file
    // Takes precedence over StdoutAppend; the descriptor is duplicated into the child, so the
    // caller keeps and closes its own copy.
    int StdoutHandle = -1;                  // or onto this descriptor
    int StderrHandle = -1;                  // stderr onto this descriptor
    // The commands run in bash, which then execs the program in the same process, so exit status
    // and resource usage remain the program's.
    std::string Shell;                      // bash commands run before the program
};

// Standard input fed from Data through a pipe, written by Run after the spawn.
inline TInvocation Piped(std::vector<std::string> Args, std::string Data)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    Call.StdinPipe = std::move(Data);
    return Call;
}

// Standard input opened read-only from StdinFile in the child.
inline TInvocation Redirected(std::vector<std::string> Args, fs::path StdinFile)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    Call.StdinFile = std::move(StdinFile);
    return Call;
}

// Standard input from /dev/null, both outputs captured in files.
inline TInvocation Plain(std::vector<std::string> Args)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    return Call;
}

// Each test gets a fresh directory under /tmp, made in SetUp and removed with everything in it in
// TearDown; Path names files inside it.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, writing to a pipe the program has already closed would kill the test
        // process with SIGPIPE. Ignored, the write fails with EPIPE and Run's feed loop stops.
        std::signal(SIGPIPE, SIG_IGN);
        // mkdtemp rewrites the X's in place, so the template has to be a writable array rather
        // than a string literal.
        char Template[] = "/tmp/varnbrook-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(Template), nullptr);
        FDir = Template;
    }
    void TearDown() override { fs::remove_all(FDir); }

    fs::path Path(const std::string& Name) const { return FDir / Name; }

    TResult Run(const TInvocation& Call)
    {
        // Capture files live in the test directory and are reused by every Run call, truncated
        // each time.
        const fs::path OutName = Path(".stdout"), ErrName = Path(".stderr");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        int Pipe[2] = {-1, -1};
        if (Call.StdinPipe) {
            EXPECT_EQ(::pipe(Pipe), 0);
            // In the child, the read end becomes descriptor 0 and both original pipe descriptors
            // are closed. If the child kept the write end open, it would never see end of input.
            posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
            posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
            posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
        } else {
            // /dev/null keeps the program from inheriting and reading the test runner's own
            // standard input.
            const std::string In = Call.StdinFile ? Call.StdinFile->string() : "/dev/null";
            posix_spawn_file_actions_addopen(&Actions, 0, In.c_str(), O_RDONLY, 0);
        }
        const std::string Out = Call.StdoutAppend ? Call.StdoutAppend->string() : OutName.string();
        // A descriptor wins over StdoutAppend. Otherwise the output file is opened in append mode
        // for StdoutAppend, or truncated for the capture file.
        if (Call.StdoutHandle >= 0)
            posix_spawn_file_actions_adddup2(&Actions, Call.StdoutHandle, 1);
        else
            posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(),
                                             O_WRONLY | O_CREAT | (Call.StdoutAppend ? O_APPEND : O_TRUNC), 0644);
        const std::string Err = ErrName.string();
        if (Call.StderrHandle >= 0)
            posix_spawn_file_actions_adddup2(&Actions, Call.StderrHandle, 2);
        else
            posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        // With Shell set, argv becomes bash -c SCRIPT PROGRAM ARGS...; inside the script $0 is the
        // program and "$@" the arguments, so the appended exec line replaces bash with the program
        // and keeps the pid that wait4 waits for.
        std::vector<std::string> Args{Program};
        if (!Call.Shell.empty())
            Args = {"/bin/bash", "-c", Call.Shell + "\nexec \"$0\" \"$@\"", Program};
        Args.insert(Args.end(), Call.Args.begin(), Call.Args.end());
        // Argv points into the strings of Args, which must not change or be resized until
        // posix_spawn has returned.
        std::vector<char*> Argv;
        for (auto& Arg : Args)
            Argv.push_back(Arg.data());
        Argv.push_back(nullptr);

        pid_t Pid = -1;
        const int SpawnError = ::posix_spawn(&Pid, Args[0].c_str(), &Actions, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        EXPECT_EQ(SpawnError, 0) << Program;
        // The parent closes its read end first, so once the child exits, writes fail instead of
        // blocking; data is written only after the spawn, so a log larger than the pipe buffer is
        // drained by the program as it runs.
        if (Call.StdinPipe) {
            ::close(Pipe[0]);
            const std::string& Data = *Call.StdinPipe;
            std::size_t Done = 0;
            while (Done < Data.size()) {
                const ssize_t N = ::write(Pipe[1], Data.data() + Done, Data.size() - Done);
                // A short write just continues from Done; EINTR retries; any other failure, such
                // as EPIPE from a program that exited early, ends the feed.
                if (N <= 0 && errno != EINTR)
                    break; // the program stopped reading
                if (N > 0)
                    Done += static_cast<std::size_t>(N);
            }
            ::close(Pipe[1]);
        }
        TResult Result;
        int WaitStatus = 0;
        rusage Usage{};
        ::wait4(Pid, &WaitStatus, 0, &Usage);
        Result.MaxRssKiB = Usage.ru_maxrss;
        // A signal death is reported as 128 plus the signal number, the way shells do, for example
        // 137 for SIGKILL, so it cannot be mistaken for the program's own status of 1, 2 or 3.
        Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
        // The capture files are read only when the stream actually went there, so a stale file
        // from an earlier Run is never returned.
        if (!Call.StdoutAppend && Call.StdoutHandle < 0)
            Result.Out = ReadFile(OutName);
        if (Call.StderrHandle < 0)
            Result.Err = ReadFile(ErrName);
        return Result;
    }

    TResult Run(std::vector<std::string> Args) { return Run(Plain(std::move(Args))); }

    // Compresses Name with the gzip program into Name.gz (Name is kept).
    fs::path Gzip(const fs::path& Name)
    {
        // gzip -c writes to standard output, so Name stays and the shell redirect creates Name.gz
        // next to it.
        const std::string Command = "gzip -c '" + Name.string() + "' > '" + Name.string() + ".gz'";
        EXPECT_EQ(std::system(Command.c_str()), 0);
        return Name.string() + ".gz";
    }

    // What the gzip program makes of a compressed file; empty on failure.
    std::string Gunzip(const fs::path& Name)
    {
        // Every call overwrites the same scratch file inside the test directory.
        const fs::path Plain = Path(".gunzipped");
        const std::string Command = "gzip -dc '" + Name.string() + "' > '" + Plain.string() + "'";
        EXPECT_EQ(std::system(Command.c_str()), 0) << Name;
        return ReadFile(Plain);
    }

    fs::path FDir;
};

// The first two bytes of every gzip member are 0x1F 0x8B; data shorter than two bytes is never
// gzip.
inline bool IsGzip(const std::string& Data)
{
    return Data.size() >= 2 && static_cast<unsigned char>(Data[0]) == 0x1F &&
           static_cast<unsigned char>(Data[1]) == 0x8B;
}

} // namespace cli_test
