#include "PeerServers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// environ is handed to posix_spawnp so that a spawned program inherits this process's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace peers {

namespace {

const char* const ApacheProgram = "/usr/sbin/apache2";
const char* const ApacheModules = "/usr/lib/apache2/modules";
const char* const NginxProgram = "/usr/sbin/nginx";
const char* const RsyslogProgram = "/usr/sbin/rsyslogd";
// Seconds allowed for a server to write its pid file, to listen once it has written it, and to
// stop after its stop signal.
constexpr int StartSeconds = 30;
constexpr int ListenSeconds = 5;
constexpr int StopSeconds = 30;

// The polling interval of every wait loop in this file.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

std::chrono::steady_clock::time_point After(int Seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
}

bool Passed(std::chrono::steady_clock::time_point Deadline) { return std::chrono::steady_clock::now() >= Deadline; }

std::string ReadWhole(const fs::path& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

void WriteWhole(const fs::path& Name, const std::string& Data)
{
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out << Data;
    // Checked by flushing, so that a failed write throws here rather than leaving a short
    // configuration behind.
    if (!Out.flush())
        throw EPeerServer("Cannot write " + Name.string());
}

std::string DescribeStatus(int Status)
{
    if (WIFEXITED(Status))
        return "exit status " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status))
        return "signal " + std::to_string(WTERMSIG(Status)) + " (" + strsignal(WTERMSIG(Status)) + ")";
    return "status " + std::to_string(Status);
}

std::string Joined(const std::vector<std::string>& Argv)
{
    std::string Text;
    for (const auto& Arg : Argv)
        Text += (Text.empty() ? "" : " ") + Arg;
    return Text;
}

// The pointers refer into Argv's strings, so Argv must outlive the list and stay unchanged; the
// closing null pointer ends the list as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& Argv)
{
    std::vector<char*> List;
    for (auto& Arg : Argv)
        List.push_back(Arg.data());
    List.push_back(nullptr);
    return List;
}

// Spawns a short program with default signal handling and an empty signal
// mask (the test may ignore SIGPIPE), stdin from /dev/null, stdout and
// stderr onto OutputHandle.
pid_t Spawn(const std::vector<std::string>& Argv, int OutputHandle)
{
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
    // Both stdout and stderr go to OutputHandle; the program gets its own descriptors, so the
    // caller may close OutputHandle once spawning returns.
    posix_spawn_file_actions_adddup2(&Actions, OutputHandle, 1);
    posix_spawn_file_actions_adddup2(&Actions, OutputHandle, 2);
    posix_spawnattr_t Attributes;
    posix_spawnattr_init(&Attributes);
    sigset_t All, None;
    sigfillset(&All);
    sigemptyset(&None);
    // Every signal is reset to its default action and the mask emptied in the child, but only
    // because the flags below ask for it.
    posix_spawnattr_setsigdefault(&Attributes, &All);
    posix_spawnattr_setsigmask(&Attributes, &None);
    posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Copied because Pointers needs writable strings and Argv is const.
    std::vector<std::string> Copy = Argv;
    const std::vector<char*> Args = Pointers(Copy);
    pid_t Pid = -1;
    // posix_spawnp searches PATH, so a program such as curl is found by name, and it returns an
    // error number instead of setting errno.
    const int Error = ::posix_spawnp(&Pid, Args[0], &Actions, &Attributes, Args.data(), environ);
    posix_spawnattr_destroy(&Attributes);
    posix_spawn_file_actions_destroy(&Actions);
    if (Error != 0)
        throw EPeerServer("Cannot start " + Argv[0] + ": " + std::strerror(Error));
    return Pid;
}

// Starts a server like Spawn, as the leader of a process group of its own
// that gets SIGTERM when the test process dies without stopping it (killed
// at a time-out, say), so that no server outlives its test.
pid_t SpawnLeader(const std::vector<std::string>& Argv, int OutputHandle)
{
    std::vector<std::string> Copy = Argv;
    const std::vector<char*> Args = Pointers(Copy);
    // With O_CLOEXEC a successful exec closes the write end and the parent's read sees end of
    // file; a failed exec first writes its errno.
    int Report[2]; // carries errno of a failed exec
    if (::pipe2(Report, O_CLOEXEC) != 0)
        throw EPeerServer(std::string("Cannot make a pipe: ") + std::strerror(errno));
    // Taken before fork so that the child can tell whether its parent ended before the death
    // signal was set up.
    const pid_t Parent = ::getpid();
    const pid_t Pid = ::fork();
    if (Pid < 0) {
        const int Error = errno;
        ::close(Report[0]);
        ::close(Report[1]);
        throw EPeerServer(std::string("Cannot fork: ") + std::strerror(Error));
    }
    if (Pid == 0) { // only async-signal-safe calls from here on
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent already ended between fork and prctl, no death signal will ever come, so
        // the child gives up at once.
        if (::getppid() != Parent)
            ::_exit(127);
        const int Null = ::open("/dev/null", O_RDONLY);
        ::dup2(Null, 0);
        ::dup2(OutputHandle, 1);
        ::dup2(OutputHandle, 2);
        // Dispositions inherited from the test, an ignored SIGPIPE say, are reset; for SIGKILL and
        // SIGSTOP the call fails and nothing changes.
        for (int Signal = 1; Signal < NSIG; ++Signal)
            ::signal(Signal, SIG_DFL);
        sigset_t None;
        sigemptyset(&None);
        ::sigprocmask(SIG_SETMASK, &None, nullptr);
        ::execv(Args[0], Args.data());
        const int Error = errno;
        (void)!::write(Report[1], &Error, sizeof Error);
        ::_exit(127);
    }
    ::close(Report[1]);
    int Error = 0;
    ssize_t N;
    // Retried only on EINTR; a read of 0 bytes means the exec succeeded and closed the pipe.
    while ((N = ::read(Report[0], &Error, sizeof Error)) < 0 && errno == EINTR) {
    }
    ::close(Report[0]);
    // A whole int arrived, so the exec failed; the child is waited for before the error is thrown.
    if (N == sizeof Error) {
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        throw EPeerServer("Cannot start " + Argv[0] + ": " + std::strerror(Error));
    }
    return Pid;
}

struct TProgramResult {
    int Status = 0;
    std::string Output; // stdout and stderr together
};

// Runs a short program to its end and collects what it prints.
TProgramResult RunProgram(const std::vector<std::string>& Argv)
{
    int Pipe[2];
    if (::pipe2(Pipe, O_CLOEXEC) != 0)
        throw EPeerServer(std::string("Cannot make a pipe: ") + std::strerror(errno));
    pid_t Pid = -1;
    try {
        Pid = Spawn(Argv, Pipe[1]);
    } catch (...) {
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        throw;
    }
    ::close(Pipe[1]);
    TProgramResult Result;
    char Buffer[4096];
    for (;;) {
        const ssize_t N = ::read(Pipe[0], Buffer, sizeof Buffer);
        if (N > 0)
            Result.Output.append(Buffer, static_cast<std::size_t>(N));
        else if (N == 0 || errno != EINTR)
            break;
    }
    ::close(Pipe[0]);
    // Read to end of file first, then reaped; the raw status is kept for the callers' WIFEXITED
    // checks.
    while (::waitpid(Pid, &Result.Status, 0) < 0 && errno == EINTR) {
    }
    return Result;
}

// Orphaned processes of a server's group (a piped logger whose parent has
// gone) come to this process, so that the group can be waited for.
void BecomeSubreaper()
{
    // The static initialiser runs prctl once per process, however many servers are started.
    static const bool Done = [] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        return true;
    }();
    (void)Done;
}

// Waits for every process of the group to end and reaps those that are
// this process's children; what is left after the grace time is killed.
void ReapGroup(pid_t Group) noexcept
{
    auto Deadline = After(StopSeconds);
    bool Killed = false;
    for (;;) {
        int Status = 0;
        // Reaps, without blocking, every ended member of the group that is a child of this
        // process.
        while (::waitpid(-Group, &Status, WNOHANG) > 0) {
        }
        // Signal 0 only probes the group: ESRCH means no member is left.
        if (::kill(-Group, 0) != 0 && errno == ESRCH)
            return;
        // After the first grace time the group is killed, and after a second one the wait ends
        // whatever remains.
        if (Passed(Deadline)) {
            if (Killed)
                return;
            ::kill(-Group, SIGKILL);
            Killed = true;
            Deadline = After(StopSeconds);
        }
        Pause();
    }
}

bool RunningAsRoot() { return ::geteuid() == 0; }

// A folder of its own under the temporary folder, readable by the
// server's workers (they may run as www-data).
fs::path MakeFolder(const std::string& Name)
{
    // mkdtemp replaces the XXXXXX in place and makes the folder with mode 0700, which chmod widens
    // to 0755.
    std::string Template = (fs::temp_directory_path() / ("varnbrook-" + Name + "-XXXXXX")).string();
    if (::mkdtemp(Template.data()) == nullptr)
        throw EPeerServer("Cannot make a folder in " + fs::temp_directory_path().string() + ": " +
                          std::strerror(errno));
    ::chmod(Template.c_str(), 0755);
    return Template;
}

} // namespace

// Binds a socket of Type to Port (0: any) on 127.0.0.1 and returns the
// port, or 0 when it is taken; EPeerServer when no socket can be made.
int BindPort(int Type, int Port)
{
    const int Socket = ::socket(AF_INET, Type | SOCK_CLOEXEC, 0);
    if (Socket < 0)
        throw EPeerServer(std::string("Cannot make a socket: ") + std::strerror(errno));
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system for any free port, which getsockname then reads back.
    Address.sin_port = htons(static_cast<std::uint16_t>(Port));
    socklen_t Length = sizeof Address;
    const bool Bound = ::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address) == 0 &&
                       ::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length) == 0;
    // Saved before close, which may change errno.
    const int Error = errno;
    ::close(Socket);
    // A named port that is taken gives 0 so that the caller can try another; a failure with port 0
    // throws.
    if (!Bound && Port == 0)
        throw EPeerServer(std::string("Cannot bind a port on 127.0.0.1: ") + std::strerror(Error));
    return Bound ? ntohs(Address.sin_port) : 0;
}

int FreePort()
{
    // Free for TCP and UDP alike: a syslog daemon takes both.
    for (;;) {
        const int Port = BindPort(SOCK_STREAM, 0);
        // A TCP port is picked, then UDP is bound to the same number; if UDP has that number
        // taken, BindPort returns 0 and the loop picks another.
        if (BindPort(SOCK_DGRAM, Port) == Port)
            return Port;
    }
}

int Send(int Port, const TRequest& Request)
{
    // --write-out prints only the status code, so a working call prints exactly three digits,
    // which the size check below relies on; --globoff and --path-as-is send Path without brace
    // expansion or dot removal.
    std::vector<std::string> Argv{"curl", "--silent", "--show-error", "--output", "/dev/null",
                                  "--write-out", "%{http_code}", "--noproxy", "*", "--globoff",
                                  "--path-as-is", "--max-time", "30"};
    if (Request.Method != "GET")
        Argv.insert(Argv.end(), {"--request", Request.Method});
    if (!Request.Host.empty())
        Argv.insert(Argv.end(), {"--header", "Host: " + Request.Host});
    Argv.insert(Argv.end(), {"--user-agent", Request.UserAgent});
    if (!Request.RequestTarget.empty())
        Argv.insert(Argv.end(), {"--request-target", Request.RequestTarget});
    Argv.push_back("http://127.0.0.1:" + std::to_string(Port) + Request.Path);
    const TProgramResult Result = RunProgram(Argv);
    if (!WIFEXITED(Result.Status) || WEXITSTATUS(Result.Status) != 0 || Result.Output.size() != 3)
        throw EPeerServer("curl failed (" + DescribeStatus(Result.Status) + "): " + Result.Output);
    return std::atoi(Result.Output.c_str());
}

void WaitForLines(const fs::path& File, std::size_t Count)
{
    const auto Deadline = After(StartSeconds);
    std::size_t Held = 0;
    for (;;) {
        const std::string Data = ReadWhole(File);
        // Counts newline characters, so a last line without one is not counted.
        Held = static_cast<std::size_t>(std::count(Data.begin(), Data.end(), '\n'));
        if (Held >= Count)
            return;
        if (Passed(Deadline))
            throw EPeerServer(File.string() + " holds " + std::to_string(Held) + " lines, not " +
                              std::to_string(Count) + ", after " + std::to_string(StartSeconds) +
                              " s:\n" + Data);
        Pause();
    }
}

// Port 0 has a free port chosen now, which Start replaces when it turns out taken; a port given by
// the caller is never changed.
TPeerServer::TPeerServer(std::string AName, int AStopSignal, std::vector<std::string> AHosts, int APort)
    : Hosts(std::move(AHosts)), FName(std::move(AName)), FStopSignal(AStopSignal), FDir(MakeFolder(FName)),
      FPort(APort), FPortChosen(APort == 0)
{
    if (FPortChosen)
        FPort = FreePort();
}

TPeerServer::~TPeerServer()
{
    // Halt does nothing when no server runs, so destroying a stopped server only removes its
    // folder; errors during removal are ignored.
    Halt();
    std::error_code Ec;
    fs::remove_all(FDir, Ec);
}

std::string TPeerServer::Diagnostics() const
{
    std::string Text = ReadWhole(ErrorLogFile());
    const std::string Output = ReadWhole(FDir / "server.out");
    if (!Output.empty())
        Text += (Text.empty() ? "" : "\n") + Output;
    // Only the last 4000 characters are kept, marked by a leading "...", so a long log does not
    // flood the test's output.
    constexpr std::size_t Keep = 4000;
    if (Text.size() > Keep)
        Text = "..." + Text.substr(Text.size() - Keep);
    return Text.empty() ? "(no error log)" : Text;
}

void TPeerServer::Start()
{
    if (Running())
        throw EPeerServer(FName + " is running already");
    // Done before launching, so that processes orphaned by the server come to this process and
    // ReapGroup can wait for them.
    BecomeSubreaper();
    for (const auto& Host : Hosts) {
        // Each host gets a document root whose index.html holds the host's name and a newline.
        fs::create_directories(FDir / "www" / Host);
        WriteWhole(FDir / "www" / Host / "index.html", Host + "\n");
    }
    for (int Attempt = 1;; ++Attempt) {
        // Written anew on each attempt, since the configuration contains the port and a retry
        // changes it.
        WriteWhole(ConfigFile(), Config());
        Launch();
        if (WaitUntilListening())
            return;
        const std::string Reason = FName + " did not start on 127.0.0.1:" + std::to_string(FPort) + " (" +
                                   DescribeStatus(FStatus) + "), command: " + Joined(Command()) + "\n" +
                                   Diagnostics();
        // Retried only for a port this object chose, only when the server reported the address in
        // use, and for at most five attempts.
        if (!FPortChosen || Attempt == 5 || Reason.find("Address already in use") == std::string::npos)
            throw EPeerServer(Reason);
        FPort = FreePort(); // another process took the port first
    }
}

void TPeerServer::Launch()
{
    std::error_code Ec;
    // The old pid file and error log are removed so that an earlier attempt's pid or messages
    // cannot be taken for this one's.
    fs::remove(PidFile(), Ec);
    fs::remove(ErrorLogFile(), Ec);
    const fs::path OutputName = FDir / "server.out";
    // Truncated on each launch, so Diagnostics shows only the latest attempt's output.
    const int Output = ::open(OutputName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Output < 0)
        throw EPeerServer("Cannot create " + OutputName.string() + ": " + std::strerror(errno));
    try {
        FPid = SpawnLeader(Command(), Output);
    } catch (...) {
        ::close(Output);
        throw;
    }
    ::close(Output);
}

// True once the server has written its pid file, which the web servers do
// after they have bound their port, and listens (a server that writes it
// first and then fails to bind goes on running: it is stopped, and its
// reason is in its output); false when it ended before.
bool TPeerServer::WaitUntilListening()
{
    const auto Deadline = After(StartSeconds);
    std::optional<std::chrono::steady_clock::time_point> ListenBy;
    const std::string Pid = std::to_string(FPid);
    for (;;) {
        int Status = 0;
        // The leader is polled, not waited for; one that ended before listening is a failed start,
        // and its status is kept for the report.
        const pid_t Ended = ::waitpid(FPid, &Status, WNOHANG);
        if (Ended == FPid || (Ended < 0 && errno != EINTR)) {
            FStatus = Status;
            ReapGroup(FPid);
            FPid = -1;
            return false;
        }
        std::string Written = ReadWhole(PidFile());
        // Trailing newlines and spaces are dropped so that the text compares equal to the decimal
        // pid.
        while (!Written.empty() && (Written.back() == '\n' || Written.back() == ' '))
            Written.pop_back();
        if (Written == Pid && Listening())
            return true;
        // The ListenSeconds window starts when the pid file first matches; a server that still
        // does not listen when it runs out is halted and counted as a failed start.
        if (Written == Pid && !ListenBy)
            ListenBy = After(ListenSeconds);
        if (ListenBy && Passed(*ListenBy)) {
            Halt();
            return false;
        }
        // Counted from the start of waiting; reaching it throws instead of returning false, so
        // Start makes no further attempt.
        if (Passed(Deadline)) {
            const std::string Reason = FName + " did not write its pid file within " +
                                       std::to_string(StartSeconds) + " s, command: " + Joined(Command()) +
                                       "\n" + Diagnostics();
            Halt();
            throw EPeerServer(Reason);
        }
        Pause();
    }
}

void TPeerServer::Stop()
{
    if (!Running())
        throw EPeerServer(FName + " is not running");
    ::kill(FPid, FStopSignal);
    // Unlike Halt, Stop throws: after a time-out, once Halt has killed the group, and when the
    // leader ended with anything but exit status 0.
    if (!WaitForLeader(StopSeconds)) {
        const std::string Reason = FName + " did not stop within " + std::to_string(StopSeconds) + " s\n" +
                                   Diagnostics();
        Halt();
        throw EPeerServer(Reason);
    }
    ReapGroup(FPid);
    FPid = -1;
    if (!WIFEXITED(FStatus) || WEXITSTATUS(FStatus) != 0)
        throw EPeerServer(FName + " ended with " + DescribeStatus(FStatus) + "\n" + Diagnostics());
}

bool TPeerServer::WaitForLeader(int Seconds) noexcept
{
    const auto Deadline = After(Seconds);
    for (;;) {
        int Status = 0;
        const pid_t Ended = ::waitpid(FPid, &Status, WNOHANG);
        if (Ended == FPid) {
            FStatus = Status;
            return true;
        }
        if (Ended < 0 && errno != EINTR)
            return true; // not ours any more
        if (Passed(Deadline))
            return false;
        Pause();
    }
}

void TPeerServer::Halt() noexcept
{
    if (!Running())
        return;
    ::kill(FPid, FStopSignal);
    if (!WaitForLeader(StopSeconds)) {
        ::kill(-FPid, SIGKILL);
        WaitForLeader(StopSeconds);
    }
    // Members of the group still running after the leader are then waited for, and killed after
    // the grace time.
    ReapGroup(FPid);
    FPid = -1;
}

void TPeerServer::RunControl(const std::vector<std::string>& Argv) const
{
    const TProgramResult Result = RunProgram(Argv);
    if (!WIFEXITED(Result.Status) || WEXITSTATUS(Result.Status) != 0)
        throw EPeerServer(Joined(Argv) + " failed (" + DescribeStatus(Result.Status) + "): " + Result.Output +
                          "\n" + Diagnostics());
}

} // namespace peers

namespace peers {

namespace {

std::size_t Occurrences(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    // The search resumes after each match, so overlapping matches count once: "aa" is found once
    // in "aaa".
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size()))
        ++Count;
    return Count;
}

// Apache writes this once it has (re)read its configuration.
const char* const ApacheReady = "resuming normal operations";

} // namespace

TApacheServer::TApacheServer(std::vector<std::string> AHosts, int APort)
    : TPeerServer("apache2", SIGWINCH, std::move(AHosts), APort)
{
}

std::string TApacheServer::Config() const
{
    const std::string Dir = this->Dir().string();
    const std::string Port = std::to_string(this->Port());
    const std::string Modules = ApacheModules;
    std::string Text =
        "ServerRoot \"" + Dir + "\"\n"
        "ServerName 127.0.0.1\n"
        "Listen 127.0.0.1:" + Port + "\n"
        "PidFile \"" + PidFile().string() + "\"\n"
        "DefaultRuntimeDir \"" + Dir + "\"\n"
        "ErrorLog \"" + ErrorLogFile().string() + "\"\n"
        "LogLevel notice\n"
        "LoadModule mpm_prefork_module " + Modules + "/mod_mpm_prefork.so\n"
        "LoadModule authz_core_module " + Modules + "/mod_authz_core.so\n"
        "LoadModule dir_module " + Modules + "/mod_dir.so\n"
        "StartServers 1\nMinSpareServers 1\nMaxSpareServers 2\nMaxRequestWorkers 4\n"
        "GracefulShutdownTimeout 10\n"
        "DirectoryIndex index.html\n"
        "<Directory \"" + Dir + "/www\">\n  Require all granted\n</Directory>\n";
    // As root the workers run as www-data, which is why MakeFolder opens the folder to others.
    if (RunningAsRoot())
        Text += "User www-data\nGroup www-data\n";
    // Logging and Extra are copied in as they stand, after the fixed directives and before the
    // virtual hosts.
    Text += Logging + "\n" + Extra + "\n";
    for (const auto& Host : Hosts)
        Text += "<VirtualHost *:" + Port + ">\n  ServerName " + Host + "\n  DocumentRoot \"" + Dir + "/www/" +
                Host + "\"\n</VirtualHost>\n";
    return Text;
}

std::vector<std::string> TApacheServer::Invocation(const std::vector<std::string>& More) const
{
    // -f names the configuration and -d the server root, both within this server's folder; each
    // entry of Defines becomes a -D option.
    std::vector<std::string> Argv{ApacheProgram, "-f", ConfigFile().string(), "-d", Dir().string()};
    for (const auto& Define : Defines)
        Argv.push_back("-D" + Define);
    Argv.insert(Argv.end(), More.begin(), More.end());
    return Argv;
}

// FOREGROUND keeps the server in the foreground, so the spawned process stays the leader that
// Start waits on.
std::vector<std::string> TApacheServer::Command() const { return Invocation({"-DFOREGROUND"}); }

void TApacheServer::Graceful()
{
    if (!Running())
        throw EPeerServer("apache2 is not running");
    // The count of the marker before the restart; the restart is done once the error log holds one
    // more.
    const std::size_t Before = Occurrences(ReadWhole(ErrorLogFile()), ApacheReady);
    RunControl(Invocation({"-k", "graceful"}));
    const auto Deadline = After(StartSeconds);
    // Fails after StartSeconds, or as soon as the leader no longer exists.
    while (Occurrences(ReadWhole(ErrorLogFile()), ApacheReady) <= Before) {
        if (Passed(Deadline) || ::kill(Pid(), 0) != 0)
            throw EPeerServer("apache2 did not restart gracefully within " + std::to_string(StartSeconds) +
                              " s\n" + Diagnostics());
        Pause();
    }
}

TNginxServer::TNginxServer(std::vector<std::string> AHosts, int APort)
    : TPeerServer("nginx", SIGQUIT, std::move(AHosts), APort)
{
    // Made once here, since Config points the temporary paths into temp.
    for (const char* Folder : {"logs", "temp"})
        fs::create_directories(Dir() / Folder);
}

std::string TNginxServer::Config() const
{
    const std::string Dir = this->Dir().string();
    const std::string Temp = Dir + "/temp";
    std::string Text = "pid " + PidFile().string() + ";\nerror_log " + ErrorLogFile().string() + " notice;\n"
                       "worker_processes 1;\n";
    if (RunningAsRoot())
        Text += "user www-data www-data;\n";
    Text += "events {\n  worker_connections 64;\n}\nhttp {\n  default_type text/plain;\n"
            "  client_body_temp_path " + Temp + "/body;\n  proxy_temp_path " + Temp + "/proxy;\n"
            "  fastcgi_temp_path " + Temp + "/fastcgi;\n  uwsgi_temp_path " + Temp + "/uwsgi;\n"
            "  scgi_temp_path " + Temp + "/scgi;\n";
    Text += Logging + "\n" + Extra + "\n";
    for (const auto& Host : Hosts)
        Text += "  server {\n    listen 127.0.0.1:" + std::to_string(Port()) + ";\n    server_name " + Host +
                ";\n    root " + Dir + "/www/" + Host + ";\n  }\n";
    // Closes the http block opened above.
    return Text + "}\n";
}

std::vector<std::string> TNginxServer::Command() const
{
    // -p sets the prefix with a trailing slash, and "daemon off;" keeps the master in the
    // foreground as the group's leader.
    return {NginxProgram, "-c", ConfigFile().string(), "-p", Dir().string() + "/", "-g", "daemon off;"};
}

namespace {

// The inodes of the sockets process Pid holds.
std::vector<std::string> SocketsOf(pid_t Pid)
{
    std::vector<std::string> Inodes;
    std::error_code Ec;
    // Each entry is a link whose target reads socket:[inode] for a socket; errors are ignored and
    // just give fewer inodes.
    for (const auto& Entry : fs::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", Ec)) {
        const std::string Target = fs::read_symlink(Entry.path(), Ec).string();
        if (Target.starts_with("socket:[") && Target.ends_with("]"))
            Inodes.push_back(Target.substr(8, Target.size() - 9));
    }
    return Inodes;
}

// Whether one of Sockets is bound to Port of 127.0.0.1 in Table
// (/proc/net/udp, or /proc/net/tcp listening).
bool Bound(const char* Table, int Port, bool Listen, const std::vector<std::string>& Sockets)
{
    char Local[32];
    std::snprintf(Local, sizeof Local, "0100007F:%04X", Port);
    std::istringstream Lines(ReadWhole(Table));
    for (std::string Line; std::getline(Lines, Line);) {
        std::istringstream Fields(Line);
        std::string Number, Address, Remote, State, Queues, Timer, Retransmits, Uid, Timeout, Inode;
        // Ten whitespace-separated fields are read; the header line never matches Local and is
        // skipped, and state 0A marks a listening TCP socket.
        if (Fields >> Number >> Address >> Remote >> State >> Queues >> Timer >> Retransmits >> Uid >> Timeout >>
                Inode &&
            Address == Local && (!Listen || State == "0A") &&
            std::find(Sockets.begin(), Sockets.end(), Inode) != Sockets.end())
            return true;
    }
    return false;
}

} // namespace

TRsyslogServer::TRsyslogServer(int APort) : TPeerServer("rsyslogd", SIGTERM, {}, APort)
{
    fs::create_directories(Dir() / "work");
}

std::string TRsyslogServer::Config() const
{
    const std::string Port = std::to_string(this->Port());
    // Both inputs use the same port, which FreePort checked for both protocols; the server's own
    // syslog messages go to the error log file, where Diagnostics finds them.
    return "global(workDirectory=\"" + (Dir() / "work").string() + "\")\n"
           "module(load=\"imudp\")\nmodule(load=\"imtcp\")\nmodule(load=\"omprog\")\n"
           "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" + Port + "\")\n"
           "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + Port + "\")\n"
           "syslog.* action(type=\"omfile\" file=\"" + ErrorLogFile().string() + "\")\n" +
           Logging + "\n" + Extra + "\n";
}

void TRsyslogServer::Hangup() const
{
    if (Running())
        ::kill(Pid(), SIGHUP);
}

std::vector<std::string> TRsyslogServer::Command() const
{
    // -n keeps the daemon in the foreground and -i names the pid file that Start watches.
    return {RsyslogProgram, "-n", "-f", ConfigFile().string(), "-i", PidFile().string()};
}

// rsyslogd writes its pid file before it binds its ports, and goes on
// without those it cannot bind.
bool TRsyslogServer::Listening() const
{
    const std::vector<std::string> Sockets = SocketsOf(Pid());
    // Listening needs both a UDP socket and a listening TCP socket on the port, each held by the
    // leader itself.
    return Bound("/proc/net/udp", Port(), false, Sockets) && Bound("/proc/net/tcp", Port(), true, Sockets);
}

} // namespace peers
