// What a failed or interrupted run of varnbrook-split leaves behind: no new
// file, no temporary file, and every existing output exactly as it was. The
// faults are real ones: a file size limit, /dev/full, a folder the program
// may not write, signals half-way through, and inputs that are pipes.
#include "CliFixture.h"

#include <set>
#include <spawn.h>
#include <sys/stat.h>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

const std::string Old = "the old output, which must survive\n";

// About Size bytes of "1und1" records, every third one of example.com.
std::string BigLog(std::size_t Size)
{
    std::string S;
    for (long I = 0; S.size() < Size; ++I)
        S += "10.0.0." + std::to_string(I % 250) + " - - [10/Oct/2024:13:55:36 +0200] \"GET /p" + std::to_string(I) +
             " HTTP/1.1\" 200 " + std::to_string(I % 9000) + (I % 3 ? " other.org" : " example.com") +
             " \"-\" \"Mozilla/5.0\"\n";
    return S;
}

class CliFaultTest : public CliTest {
protected:
    // The names in the test folder, less the fixture's own files.
    std::set<std::string> Names(const fs::path& Dir) const
    {
        std::set<std::string> Result;
        for (const auto& Entry : fs::directory_iterator(Dir)) {
            const std::string Name = Entry.path().filename().string();
            if (Name != ".stdout" && Name != ".stderr" && Name != ".gunzipped")
                Result.insert(Name);
        }
        return Result;
    }

    // Starts the program without waiting; its output streams go to files.
    pid_t Start(std::vector<std::string> Args)
    {
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string Out = Path(".stdout").string(), Err = Path(".stderr").string();
        posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        Args.insert(Args.begin(), Program);
        std::vector<char*> Argv;
        for (auto& Arg : Args)
            Argv.push_back(Arg.data());
        Argv.push_back(nullptr);
        pid_t Pid = -1;
        EXPECT_EQ(::posix_spawn(&Pid, Program.c_str(), &Actions, nullptr, Argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&Actions);
        return Pid;
    }
};

TEST_F(CliFaultTest, WriteFailuresNameTheFileAndTheReasonAndKeepTheOldOutput)
{
    WriteFile(Path("in.log"), BigLog(1 << 20));
    struct TCase {
        const char* Name;
        std::string Shell;
        std::vector<std::string> Extra;
        std::string Output;
        std::string Reason;
    };
    const std::string Out = Path("out.log").string(), OutGz = Path("out.log.gz").string();
    const std::vector<TCase> Cases = {
        // 16 KiB allowed: the write that crosses it fails with EFBIG.
        {"file size limit", "trap '' XFSZ; ulimit -f 16", {"-f"}, Out, "File too large"},
        {"file size limit, gzip", "trap '' XFSZ; ulimit -f 16", {"-f"}, OutGz, "File too large"},
        {"full device", "", {"-f"}, "/dev/full", "No space left on device"},
        {"full device, gzip", "", {"-f", "-z"}, "/dev/full", "No space left on device"},
        // An append is cut back; a failure of writing names the output,
        // not the input being read, also among several inputs.
        {"file size limit, appended", "trap '' XFSZ; ulimit -f 16", {"-a"}, Out, "File too large"},
        {"file size limit, two inputs", "trap '' XFSZ; ulimit -f 16", {"-a", Path("in.log").string()}, Out,
         "File too large"},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (Case.Output != "/dev/full")
            WriteFile(Case.Output, Old);
        TInvocation Call = Plain({"-d", "example.com"});
        Call.Args.insert(Call.Args.end(), Case.Extra.begin(), Case.Extra.end());
        Call.Args.insert(Call.Args.end(), {Path("in.log").string(), Case.Output});
        Call.Shell = Case.Shell;
        const TResult R = Run(Call);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "varnbrook-split: Stream write error: " + Case.Output + ": " + Case.Reason + "\n");
        if (Case.Output != "/dev/full") {
            EXPECT_EQ(ReadFile(Case.Output), Old);
            fs::remove(Case.Output);
        }
        EXPECT_EQ(Names(FDir), std::set<std::string>{"in.log"});
    }
}

TEST_F(CliFaultTest, FolderThatMayNotBeWrittenLeavesTheOldOutput)
{
    // Root may write anywhere; the program then runs as nobody.
    const std::string AsNobody =
        ::geteuid() == 0 ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"" : "";
    fs::permissions(FDir, fs::perms(0755));
    fs::create_directory(Path("ro"));
    WriteFile(Path("in.log"), Log1und1);
    WriteFile(Path("ro/out.log"), Old);
    fs::permissions(Path("ro/out.log"), fs::perms(0666));
    fs::permissions(Path("ro"), fs::perms(0555));

    TInvocation Call = Plain({"-f", "-d", "example.com", Path("in.log").string(), Path("ro/out.log").string()});
    Call.Shell = AsNobody;
    const TResult R = Run(Call);
    fs::permissions(Path("ro"), fs::perms(0755));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Cannot create file \"" + Path("ro/out.log").string() + "\". Permission denied.\n");
    EXPECT_EQ(ReadFile(Path("ro/out.log")), Old);
    EXPECT_EQ(Names(Path("ro")), std::set<std::string>{"out.log"});
}

TEST_F(CliFaultTest, AFailedRunCreatesNothingAndReplacesNothing)
{
    WriteFile(Path("in.log.gz"), "this is not gzip\n");
    TResult R = Run({"-d", "example.com", Path("in.log.gz").string(), Path("out.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: " + Path("in.log.gz").string() + ": no gzip stream\n");
    EXPECT_EQ(Names(FDir), std::set<std::string>{"in.log.gz"});

    WriteFile(Path("out.log"), Old);
    R = Run({"-f", "-d", "example.com", Path("in.log.gz").string(), Path("out.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(ReadFile(Path("out.log")), Old);
    EXPECT_EQ(Names(FDir), (std::set<std::string>{"in.log.gz", "out.log"}));
}

TEST_F(CliFaultTest, AReplacedOutputKeepsItsPermissionsAndANewOneFollowsTheUmask)
{
    WriteFile(Path("in.log"), Log1und1);
    WriteFile(Path("old.log"), Old);
    fs::permissions(Path("old.log"), fs::perms(0640));
    TInvocation Call = Plain({"-f", "-d", "example.com", Path("in.log").string(), Path("old.log").string()});
    Call.Shell = "umask 022";
    ASSERT_EQ(Run(Call).Status, 0);
    EXPECT_EQ(ReadFile(Path("old.log")), Lines({A + Tail}));
    EXPECT_EQ(fs::status(Path("old.log")).permissions(), fs::perms(0640));

    Call.Args.back() = Path("new.log").string();
    Call.Shell = "umask 027";
    ASSERT_EQ(Run(Call).Status, 0);
    EXPECT_EQ(fs::status(Path("new.log")).permissions(), fs::perms(0640));
}

// The input is a FIFO fed by the test, so "half-way" is exact: the program
// has written part of its output and waits for more when the signal comes.
TEST_F(CliFaultTest, ASignalHalfWayUndoesEverythingAndEndsAsTheSignalWould)
{
    // Half of the gzip file must be more than the 256 KiB the reader takes
    // from a pipe at a time.
    const std::string Log = BigLog(16 << 20);
    WriteFile(Path("whole.log"), Log);
    const std::string Gz = ReadFile(Gzip(Path("whole.log")));
    fs::remove(Path("whole.log"));
    fs::remove(Path("whole.log.gz"));
    struct TCase {
        int Signal;
        std::string Input;
        const std::string* Data;
    };
    for (const TCase& Case : {TCase{SIGTERM, "in.log", &Log}, TCase{SIGINT, "in.log.gz", &Gz}}) {
        SCOPED_TRACE(Case.Input);
        WriteFile(Path("out.log"), Old);
        ASSERT_EQ(::mkfifo(Path(Case.Input).c_str(), 0644), 0);
        const pid_t Pid = Start({"-f", "-d", "example.com", Path(Case.Input).string(), Path("out.log").string()});
        const int Fifo = ::open(Path(Case.Input).c_str(), O_WRONLY);
        ASSERT_GE(Fifo, 0);
        const std::size_t Half = Case.Data->size() / 2;
        ASSERT_EQ(::write(Fifo, Case.Data->data(), Half), static_cast<ssize_t>(Half));
        // Wait until records have reached the temporary output.
        bool Written = false;
        for (int I = 0; I < 1000 && !Written; ++I) {
            for (const auto& Name : Names(FDir))
                Written = Written || (Name.ends_with(".tmp") && fs::file_size(Path(Name)) > 0);
            if (!Written)
                ::usleep(10000);
        }
        EXPECT_TRUE(Written);
        ::kill(Pid, Case.Signal);
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        ::close(Fifo);
        ASSERT_TRUE(WIFSIGNALED(Status)) << "exit status " << WEXITSTATUS(Status);
        EXPECT_EQ(WTERMSIG(Status), Case.Signal);
        EXPECT_EQ(ReadFile(Path("out.log")), Old);
        EXPECT_EQ(Names(FDir), (std::set<std::string>{Case.Input, "out.log"}));
        fs::remove(Path(Case.Input));
    }
}

// A FIFO, a process substitution and /dev/stdin have no size; they are read
// to their end all the same, plain or gzip.
TEST_F(CliFaultTest, PipesGivenByNameAreReadToTheirEnd)
{
    const std::string Log = BigLog(5 << 20); // several chunks
    WriteFile(Path("in.log"), Log);
    Gzip(Path("in.log"));
    const TResult Reference = Run({"-d", "example.com", Path("in.log").string(), Path("ref.log").string()});
    ASSERT_EQ(Reference.Status, 0);
    const std::string Expected = ReadFile(Path("ref.log"));
    ASSERT_GT(Expected.size(), 1u << 20);

    for (const std::string File : {"in.log", "in.log.gz"}) {
        SCOPED_TRACE(File);
        const std::string Source = Path(File).string();
        // Process substitution: bash passes /dev/fd/N, a pipe.
        TInvocation Substituted = Plain({"-f", "-d", "example.com"});
        Substituted.Shell = "set -- \"$@\" <(cat '" + Source + "') '" + Path("out.log").string() + "'";
        if (File.ends_with(".gz")) // a pipe under a .gz name, which must hold gzip
            Substituted.Shell = "ln -sf /dev/fd/7 '" + Path("pipe.gz").string() + "'; exec 7< <(cat '" + Source +
                                "'); set -- \"$@\" '" + Path("pipe.gz").string() + "' '" + Path("out.log").string() + "'";
        TResult R = Run(Substituted);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, Reference.Out.substr(0, Reference.Out.rfind("Time:")) + R.Out.substr(R.Out.rfind("Time:")));
        EXPECT_TRUE(ReadFile(Path("out.log")) == Expected);
        fs::remove(Path("pipe.gz"));

        // A FIFO with the log's own name ending.
        const std::string Fifo = Path(File.ends_with(".gz") ? "fifo.gz" : "fifo").string();
        ASSERT_EQ(::mkfifo(Fifo.c_str(), 0644), 0);
        TInvocation ViaFifo = Plain({"-f", "-d", "example.com", Fifo, Path("out.log").string()});
        ViaFifo.Shell = "cat '" + Source + "' > '" + Fifo + "' &";
        R = Run(ViaFifo);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(ReadFile(Path("out.log")) == Expected);
        fs::remove(Fifo);
    }
}

} // namespace
