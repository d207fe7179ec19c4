// varnbrook-split as users meet it: the real program, spawned with real
// files, pipes and a pseudo-terminal; gzip files come from the real gzip.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pty.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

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

const std::string A = "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100";
const std::string B = "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET http://www.example.com/b HTTP/1.1\" 200 200";
const std::string BStripped = "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 200";
const std::string C = "1.1.1.3 - - [10/Oct/2024:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 300";
const std::string Tail = " \"-\" \"UA\"";

std::string Lines(const std::vector<std::string>& L)
{
    std::string Out;
    for (const auto& Line : L)
        Out += Line + "\r\n";
    return Out;
}

// The four result lines with the given counts; any time.
std::string Counters(long Analysed, long Found, long Removed)
{
    return "Analysed Records: " + std::to_string(Analysed) + "\nFound Records: " + std::to_string(Found) +
           "\nRemoved Domains: " + std::to_string(Removed) + "\nTime: \\d+ ms\n";
}

bool MatchesCounters(const std::string& Text, long Analysed, long Found, long Removed)
{
    return std::regex_match(Text, std::regex(Counters(Analysed, Found, Removed)));
}

std::string ReadFile(const fs::path& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

void WriteFile(const fs::path& Name, const std::string& Data)
{
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out << Data;
}

struct TResult {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// How the program's standard streams are connected.
struct TInvocation {
    std::vector<std::string> Args;
    std::optional<fs::path> StdinFile;      // redirected from a file
    std::optional<std::string> StdinPipe;   // or fed through a pipe
    std::optional<fs::path> StdoutAppend;   // stdout appended to this file
    int StderrHandle = -1;                  // stderr onto this descriptor
};

TInvocation Piped(std::vector<std::string> Args, std::string Data)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    Call.StdinPipe = std::move(Data);
    return Call;
}

TInvocation Redirected(std::vector<std::string> Args, fs::path StdinFile)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    Call.StdinFile = std::move(StdinFile);
    return Call;
}

TInvocation Plain(std::vector<std::string> Args)
{
    TInvocation Call;
    Call.Args = std::move(Args);
    return Call;
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        char Template[] = "/tmp/varnbrook-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(Template), nullptr);
        FDir = Template;
    }
    void TearDown() override { fs::remove_all(FDir); }

    fs::path Path(const std::string& Name) const { return FDir / Name; }

    TResult Run(const TInvocation& Call)
    {
        const fs::path OutName = Path(".stdout"), ErrName = Path(".stderr");
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        int Pipe[2] = {-1, -1};
        if (Call.StdinPipe) {
            EXPECT_EQ(::pipe(Pipe), 0);
            posix_spawn_file_actions_adddup2(&Actions, Pipe[0], 0);
            posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
            posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
        } else {
            const std::string In = Call.StdinFile ? Call.StdinFile->string() : "/dev/null";
            posix_spawn_file_actions_addopen(&Actions, 0, In.c_str(), O_RDONLY, 0);
        }
        const std::string Out = Call.StdoutAppend ? Call.StdoutAppend->string() : OutName.string();
        posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(),
                                         O_WRONLY | O_CREAT | (Call.StdoutAppend ? O_APPEND : O_TRUNC), 0644);
        const std::string Err = ErrName.string();
        if (Call.StderrHandle >= 0)
            posix_spawn_file_actions_adddup2(&Actions, Call.StderrHandle, 2);
        else
            posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        std::vector<std::string> Args{Program};
        Args.insert(Args.end(), Call.Args.begin(), Call.Args.end());
        std::vector<char*> Argv;
        for (auto& Arg : Args)
            Argv.push_back(Arg.data());
        Argv.push_back(nullptr);

        pid_t Pid = -1;
        const int SpawnError = ::posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ);
        posix_spawn_file_actions_destroy(&Actions);
        EXPECT_EQ(SpawnError, 0) << Program;
        if (Call.StdinPipe) {
            ::close(Pipe[0]);
            const std::string& Data = *Call.StdinPipe;
            std::size_t Done = 0;
            while (Done < Data.size()) {
                const ssize_t N = ::write(Pipe[1], Data.data() + Done, Data.size() - Done);
                if (N <= 0 && errno != EINTR)
                    break; // the program stopped reading
                if (N > 0)
                    Done += static_cast<std::size_t>(N);
            }
            ::close(Pipe[1]);
        }
        TResult Result;
        int WaitStatus = 0;
        ::waitpid(Pid, &WaitStatus, 0);
        Result.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
        if (!Call.StdoutAppend)
            Result.Out = ReadFile(OutName);
        if (Call.StderrHandle < 0)
            Result.Err = ReadFile(ErrName);
        return Result;
    }

    TResult Run(std::vector<std::string> Args) { return Run(Plain(std::move(Args))); }

    // Compresses Name with the gzip program into Name.gz (Name is kept).
    fs::path Gzip(const fs::path& Name)
    {
        const std::string Command = "gzip -c '" + Name.string() + "' > '" + Name.string() + ".gz'";
        EXPECT_EQ(std::system(Command.c_str()), 0);
        return Name.string() + ".gz";
    }

    // What the gzip program makes of a compressed file; empty on failure.
    std::string Gunzip(const fs::path& Name)
    {
        const fs::path Plain = Path(".gunzipped");
        const std::string Command = "gzip -dc '" + Name.string() + "' > '" + Plain.string() + "'";
        EXPECT_EQ(std::system(Command.c_str()), 0) << Name;
        return ReadFile(Plain);
    }

    fs::path FDir;
};

bool IsGzip(const std::string& Data)
{
    return Data.size() >= 2 && static_cast<unsigned char>(Data[0]) == 0x1F &&
           static_cast<unsigned char>(Data[1]) == 0x8B;
}

// ---------------------------------------------------------------------------
// Each option on one small log.

struct TOptionCase {
    const char* Name;
    const std::string* Log;
    std::vector<std::string> Args;
    std::string Expected;
    long Found;
    long Removed;
};

TEST_F(CliTest, EachOptionShapesTheOutputAndTheCounters)
{
    const std::vector<TOptionCase> Cases = {
        {"domain only", &Log1und1, {"-d", "example.com"}, Lines({A + Tail}), 1, 0},
        {"trimmed domain", &Log1und1, {"-d", "  example.com\t "}, Lines({A + Tail}), 1, 0},
        {"wildcards", &Log1und1, {"--domain", "*.o?g"}, Lines({C + Tail}), 1, 0},
        {"mix", &Log1und1, {"-d", "example.com", "-m"}, Lines({A + Tail, B + Tail}), 2, 0},
        {"mix from the www. side", &Log1und1, {"-d", "www.example.com", "--mix"}, Lines({A + Tail, B + Tail}), 2, 0},
        {"keep domain", &Log1und1, {"-d", "example.com", "-m", "-k"},
         Lines({A + " example.com" + Tail, B + " www.example.com" + Tail}), 2, 0},
        {"strip request", &Log1und1, {"-d", "example.com", "-m", "-r"}, Lines({A + Tail, BStripped + Tail}), 2, 1},
        {"explicit 1und1", &Log1und1, {"-p", "1und1", "-d", "other.org", "--keep-domain"},
         Lines({C + " other.org" + Tail}), 1, 0},
        {"provider none copies every record", &Log1und1, {"-p", "none"},
         Lines({A + " example.com" + Tail, B + " www.example.com" + Tail, C + " other.org" + Tail}), 3, 0},
        {"provider none with strip request", &Log1und1, {"--provider", "none", "-r", "-d", "http://www.example.com/"},
         Lines({A + " example.com" + Tail, BStripped + " www.example.com" + Tail, C + " other.org" + Tail}), 3, 1},
        {"hosteurope", &LogHosteurope, {"-p", "hosteurope", "-d", "example.com", "-m"},
         Lines({A + Tail, "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 200" + Tail}), 2, 0},
        {"hosteurope keep domain", &LogHosteurope, {"-p", "hosteurope", "-d", "other.org", "-k"},
         Lines({C + Tail + " \"other.org\""}), 1, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path In = Path("access.log"), Out = Path("out.log");
        WriteFile(In, *Case.Log);
        fs::remove(Out);
        std::vector<std::string> Args = Case.Args;
        Args.push_back(In.string());
        Args.push_back(Out.string());
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        EXPECT_TRUE(MatchesCounters(R.Out, 3, Case.Found, Case.Removed)) << R.Out;
        EXPECT_EQ(ReadFile(Out), Case.Expected);
    }
}

TEST_F(CliTest, QuietPrintsNothingOnSuccess)
{
    WriteFile(Path("in.log"), Log1und1);
    const TResult R = Run({"-q", "-d", "example.com", Path("in.log").string(), Path("out.log").string()});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(ReadFile(Path("out.log")), Lines({A + Tail}));
}

// ---------------------------------------------------------------------------
// Failures: status 1 and one line naming the program.

TEST_F(CliTest, ExistingOutputNeedsForce)
{
    const fs::path In = Path("in.log"), Out = Path("out.log");
    WriteFile(In, Log1und1);
    WriteFile(Out, "precious");

    TResult R = Run({"-d", "example.com", In.string(), Out.string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "varnbrook-split: File " + Out.string() + " already exists. Use --force to overwrite it.\n");
    EXPECT_EQ(ReadFile(Out), "precious");

    // Also when the records would go there from standard input.
    R = Run(Piped({"-d", "example.com", "-", Out.string()}, Log1und1));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(ReadFile(Out), "precious");

    R = Run({"--force", "-d", "example.com", In.string(), Out.string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Out), Lines({A + Tail}));

    // Only regular files are protected: a device such as /dev/null takes
    // the records without --force.
    R = Run({"-d", "example.com", In.string(), "/dev/null"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
}

TEST_F(CliTest, FailuresReportTheMessageWithStatusOne)
{
    WriteFile(Path("in.log"), Log1und1);
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::string Err;
        bool OutputCreated;
    };
    const std::string Missing = Path("missing.log").string(), Out = Path("out.log").string();
    const std::vector<TCase> Cases = {
        {"missing input", {"-d", "example.com", Missing, Out},
         "varnbrook-split: Cannot open file \"" + Missing + "\". No such file or directory.\n", false},
        {"request domain that normalises to nothing", {"-p", "none", "-r", "-d", "http://www.", Path("in.log").string(), Out},
         "varnbrook-split: Range check error\n", false},
        {"output in a missing folder", {"-d", "example.com", Path("in.log").string(), Path("no/such/out.log").string()},
         "varnbrook-split: Cannot create file \"" + Path("no/such/out.log").string() + "\". No such file or directory.\n",
         false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        fs::remove(Out);
        const TResult R = Run(Case.Args);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Out, "");
        EXPECT_EQ(R.Err, Case.Err);
        EXPECT_EQ(fs::exists(Out), Case.OutputCreated);
    }
}

TEST_F(CliTest, SameFileFailsWithoutEmptyingIt)
{
    const fs::path Log = Path("access.log");
    WriteFile(Log, Log1und1);
    fs::create_symlink(Log, Path("link.log"));

    // By name, also through a link, even with --force.
    TResult R = Run({"-f", "-d", "example.com", Log.string(), Path("link.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_TRUE(R.Err.starts_with("varnbrook-split: ")) << R.Err;
    EXPECT_EQ(ReadFile(Log), Log1und1);

    // Standard input redirected from the log that is named as output.
    R = Run(Redirected({"-f", "-d", "example.com", "-", Path("link.log").string()}, Log));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Input and output are the same file.\n");
    EXPECT_EQ(ReadFile(Log), Log1und1);

    // Standard output appended to the log that is read.
    TInvocation Append = Plain({"-d", "example.com", Log.string(), "-"});
    Append.StdoutAppend = Log;
    R = Run(Append);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Input and output are the same file.\n");
    EXPECT_EQ(ReadFile(Log), Log1und1);
}

// ---------------------------------------------------------------------------
// Usage errors: status 2, usage on standard error, nothing run.

TEST_F(CliTest, UsageErrorsExitWithTwo)
{
    WriteFile(Path("in.log"), Log1und1);
    const std::string In = Path("in.log").string(), Out = Path("out.log").string();
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {In},
        {"-d", "example.com", In},
        {"-d", "example.com", In, Out, Path("third").string()},
        {"--bogus", "-d", "example.com", In, Out},
        {"-p", "apache", "-d", "example.com", In, Out},
        {"-d"},
        {In, Out},                     // the filter needs a domain
        {"-p", "none", "-r", In, Out}, // and so does the request rewriting
    };
    for (const auto& Args : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Args));
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: ")) << R.Err;
        EXPECT_NE(R.Err.find("INPUT OUTPUT"), std::string::npos) << R.Err;
        EXPECT_FALSE(fs::exists(Out));
    }
}

TEST_F(CliTest, HelpAndVersionGoToStandardOutput)
{
    TResult R = Run({"--help"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_EQ(R.Err, "");
    for (const char* Word : {"--provider", "--domain", "--mix", "--keep-domain", "--strip-request", "--compress",
                             "--force", "--quiet", "--version"})
        EXPECT_NE(R.Out.find(Word), std::string::npos) << Word;

    R = Run({"--version"});
    EXPECT_EQ(R.Status, 0);
    EXPECT_TRUE(std::regex_match(R.Out, std::regex("varnbrook-split [0-9.]+\n"))) << R.Out;
}

// ---------------------------------------------------------------------------
// Standard input and output.

TEST_F(CliTest, StandardOutputTakesTheRecordsAndStandardErrorTheCounters)
{
    WriteFile(Path("in.log"), Log1und1);
    const TResult R = Run({"-d", "example.com", "-m", Path("in.log").string(), "-"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Lines({A + Tail, B + Tail}));
    EXPECT_TRUE(MatchesCounters(R.Err, 3, 2, 0)) << R.Err;

    const TResult Quiet = Run({"-q", "-d", "example.com", Path("in.log").string(), "-"});
    EXPECT_EQ(Quiet.Out, Lines({A + Tail}));
    EXPECT_EQ(Quiet.Err, "");
}

TEST_F(CliTest, PlainStandardInputThroughAPipeAndFromAFile)
{
    WriteFile(Path("in.log"), Log1und1);
    const std::string Out = Path("out.log").string();

    TResult R = Run(Piped({"-d", "example.com", "-", Out}, Log1und1));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
    EXPECT_EQ(ReadFile(Out), Lines({A + Tail}));

    R = Run(Redirected({"-p", "none", "-", "-"}, Path("in.log")));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Lines({A + " example.com" + Tail, B + " www.example.com" + Tail, C + " other.org" + Tail}));
    EXPECT_TRUE(MatchesCounters(R.Err, 3, 3, 0)) << R.Err;

    // An empty pipe is an empty log.
    R = Run(Piped({"-p", "none", "-", "-"}, ""));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(MatchesCounters(R.Err, 0, 0, 0)) << R.Err;
}

// ---------------------------------------------------------------------------
// Gzip, made and read by the real gzip program.

TEST_F(CliTest, GzipInputIsChosenByTheNameEndingInDotGz)
{
    WriteFile(Path("access.log"), Log1und1);
    const fs::path Gz = Gzip(Path("access.log"));
    TResult R = Run({"-d", "example.com", Gz.string(), Path("out.log").string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
    EXPECT_EQ(ReadFile(Path("out.log")), Lines({A + Tail}));

    // ".GZ" is not gzip: the compressed bytes are taken as text, as under
    // a name that says nothing.
    fs::copy_file(Gz, Path("access.GZ"));
    fs::copy_file(Gz, Path("access.bin"));
    R = Run({"-p", "none", Path("access.GZ").string(), Path("raw.log").string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    const TResult Neutral = Run({"-p", "none", Path("access.bin").string(), Path("neutral.log").string()});
    EXPECT_EQ(Neutral.Status, 0) << Neutral.Err;
    EXPECT_EQ(ReadFile(Path("raw.log")), ReadFile(Path("neutral.log")));
    EXPECT_NE(ReadFile(Path("raw.log")), Lines({A + " example.com" + Tail, B + " www.example.com" + Tail, C + " other.org" + Tail}));
}

TEST_F(CliTest, GzipOutputByNameOrByOption)
{
    WriteFile(Path("in.log"), Log1und1);
    const std::string Expected = Lines({A + Tail});
    struct TCase {
        std::vector<std::string> Args;
        std::string Output;
        bool Gzipped;
    };
    const std::vector<TCase> Cases = {
        {{}, "out.log.gz", true},
        {{"-z"}, "out.log", true},
        {{"--compress"}, "out.txt", true},
        {{}, "out.log.GZ", false}, // the name test is case-sensitive
        {{}, "plain.log", false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Output);
        std::vector<std::string> Args = Case.Args;
        for (const std::string& Arg : {std::string("-d"), std::string("example.com"), Path("in.log").string(),
                                       Path(Case.Output).string()})
            Args.push_back(Arg);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        const std::string Written = ReadFile(Path(Case.Output));
        EXPECT_EQ(IsGzip(Written), Case.Gzipped);
        EXPECT_EQ(Case.Gzipped ? Gunzip(Path(Case.Output)) : Written, Expected);
    }

    // Compressed records on standard output.
    const TResult R = Run({"-z", "-d", "example.com", Path("in.log").string(), "-"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    WriteFile(Path("piped.gz"), R.Out);
    EXPECT_TRUE(IsGzip(R.Out));
    EXPECT_EQ(Gunzip(Path("piped.gz")), Expected);
}

// The level reaches the deflate workers: the fastest and the smallest
// level both give the records back, over several blocks, and the header
// names the level. Levels outside 1 to 9 are usage errors.
TEST_F(CliTest, DeflateLevelsOneAndNineBothRoundTrip)
{
    std::string Big;
    while (Big.size() < 600000)
        Big += Log1und1;
    WriteFile(Path("in.log"), Big);
    const TResult Reference = Run({"-d", "example.com", Path("in.log").string(), "-"});
    ASSERT_EQ(Reference.Status, 0) << Reference.Err;
    const struct {
        std::vector<std::string> Level;
        char Xfl;
    } Cases[] = {{{"-1"}, '\x04'}, {{"-9"}, '\x02'}, {{"--level", "1"}, '\x04'}, {{"--level", "9"}, '\x02'}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Level));
        std::vector<std::string> Args = Case.Level;
        for (const std::string& Arg : {std::string("-d"), std::string("example.com"), Path("in.log").string(),
                                       Path("out.log.gz").string(), std::string("-f")})
            Args.push_back(Arg);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        const std::string Written = ReadFile(Path("out.log.gz"));
        ASSERT_GT(Written.size(), 10u);
        EXPECT_EQ(Written[8], Case.Xfl);
        EXPECT_TRUE(Gunzip(Path("out.log.gz")) == Reference.Out);
    }
    for (const std::vector<std::string>& Level : {std::vector<std::string>{"--level", "0"},
                                                  std::vector<std::string>{"--level", "10"},
                                                  std::vector<std::string>{"-0"}}) {
        std::vector<std::string> Args = Level;
        for (const std::string& Arg : {std::string("-d"), std::string("example.com"), Path("in.log").string(),
                                       Path("bad.log.gz").string()})
            Args.push_back(Arg);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 2) << ::testing::PrintToString(Level);
        EXPECT_FALSE(fs::exists(Path("bad.log.gz")));
    }
}

TEST_F(CliTest, StandardInputIsReadAsGzipWhenItBeginsWithTheGzipMagic)
{
    WriteFile(Path("access.log"), Log1und1);
    const std::string Compressed = ReadFile(Gzip(Path("access.log")));

    TResult R = Run(Piped({"-d", "example.com", "-m", "-", "-"}, Compressed));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Lines({A + Tail, B + Tail}));
    EXPECT_TRUE(MatchesCounters(R.Err, 3, 2, 0)) << R.Err;

    // Redirected from a file whose name says nothing.
    WriteFile(Path("noname"), Compressed);
    R = Run(Redirected({"-d", "example.com", "-", "-"}, Path("noname")));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Lines({A + Tail}));
}

TEST_F(CliTest, LargeGzipStandardInputWithTwoMembersLosesNoRecord)
{
    // Enough varied text that the compressed stream is far longer than any
    // buffer on the way, split into two gzip members as appended logs are.
    std::string Part1, Part2;
    unsigned Seed = 7;
    for (int I = 0; I < 40000; ++I) {
        Seed = Seed * 1103515245u + 12345u;
        const std::string Domain = Seed % 5 == 0 ? "example.com" : "d" + std::to_string(Seed % 97) + ".net";
        std::string Line = "10.0." + std::to_string(Seed % 251) + ".1 - - [10/Oct/2024:13:55:36 +0200] \"GET /p" +
                           std::to_string(Seed) + " HTTP/1.1\" 200 " + std::to_string(Seed % 100000) + " " + Domain +
                           " \"-\" \"UA " + std::to_string(Seed >> 7) + "\"\n";
        (I < 25000 ? Part1 : Part2) += Line;
    }
    WriteFile(Path("p1.log"), Part1);
    WriteFile(Path("p2.log"), Part2);
    WriteFile(Path("whole.log"), Part1 + Part2);
    const std::string Compressed = ReadFile(Gzip(Path("p1.log"))) + ReadFile(Gzip(Path("p2.log")));
    ASSERT_GT(Compressed.size(), 600000u);

    const TResult Plain = Run({"-d", "example.com", Path("whole.log").string(), Path("expected.log").string()});
    ASSERT_EQ(Plain.Status, 0) << Plain.Err;

    const TResult R = Run(Piped({"-d", "example.com", "-", Path("out.log").string()}, Compressed));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    // Same counters (but for the time) and the same records.
    EXPECT_EQ(R.Out.substr(0, R.Out.find("Time:")), Plain.Out.substr(0, Plain.Out.find("Time:")));
    EXPECT_EQ(ReadFile(Path("out.log")), ReadFile(Path("expected.log")));
}

TEST_F(CliTest, GzipFailuresReachTheUser)
{
    WriteFile(Path("access.log"), Log1und1);
    const std::string Compressed = ReadFile(Gzip(Path("access.log")));
    std::string BadCrc = Compressed;
    BadCrc[BadCrc.size() - 8] = static_cast<char>(BadCrc[BadCrc.size() - 8] ^ 0x55);
    WriteFile(Path("badcrc.gz"), BadCrc);
    WriteFile(Path("plain.gz"), Log1und1);

    TResult R = Run({"-d", "example.com", Path("badcrc.gz").string(), Path("out1.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "varnbrook-split: checksum error\n");

    R = Run(Piped({"-d", "example.com", "-", Path("out2.log").string()}, BadCrc));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: checksum error\n");

    R = Run({"-d", "example.com", Path("plain.gz").string(), Path("out3.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: no gzip stream\n");
    EXPECT_EQ(ReadFile(Path("out3.log")), "");

    // A log cut short inside its deflate data is a failure, not a result.
    R = Run(Piped({"-p", "none", "-", Path("out4.log").string()}, Compressed.substr(0, Compressed.size() / 2)));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "varnbrook-split: unexpected end of gzip stream\n");
}

// ---------------------------------------------------------------------------
// The progress line, on a real pseudo-terminal.

// What a terminal shows on its last line after Text: carriage returns move
// back to the start, later text overwrites earlier.
std::string LastScreenLine(const std::string& Text)
{
    std::string Line;
    std::size_t Column = 0;
    for (const char Ch : Text) {
        if (Ch == '\r') {
            Column = 0;
        } else if (Ch == '\n') {
            Line.clear();
            Column = 0;
        } else {
            if (Column < Line.size())
                Line[Column] = Ch;
            else
                Line.push_back(Ch);
            ++Column;
        }
    }
    return Line;
}

TEST_F(CliTest, ProgressIsDrawnOnATerminalAndClearedAtTheEnd)
{
    WriteFile(Path("in.log"), Log1und1);
    int Master = -1, Slave = -1;
    ASSERT_EQ(::openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);

    std::string Screen;
    std::thread Reader([&] {
        char Buffer[4096];
        for (;;) {
            const ssize_t N = ::read(Master, Buffer, sizeof Buffer);
            if (N > 0)
                Screen.append(Buffer, static_cast<std::size_t>(N));
            else if (N < 0 && errno == EINTR)
                continue;
            else
                break; // EIO once the program has closed its end
        }
    });
    TInvocation Call = Plain({"-d", "example.com", Path("in.log").string(), Path("out.log").string()});
    Call.StderrHandle = Slave;
    const TResult R = Run(Call);
    ::close(Slave);
    Reader.join();
    ::close(Master);

    EXPECT_EQ(R.Status, 0);
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
    EXPECT_NE(Screen.find('%'), std::string::npos) << Screen;
    EXPECT_EQ(LastScreenLine(Screen).find_first_not_of(' '), std::string::npos) << Screen;
    EXPECT_EQ(Screen.find('\n'), std::string::npos) << Screen;
}

} // namespace
