// A central log host as the README sets it up: a real nginx sends its
// access log to a real rsyslog over UDP, and rsyslog hands the messages to
// varnbrook-split --live --syslog through omprog, with a disk-assisted
// queue, and writes them to a file of its own as well.
#include "CliFixture.h"
#include "OutputTemplate.h"
#include "PeerServers.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

using namespace cli_test;
using namespace peers;
namespace fs = std::filesystem;

namespace {

// What {server} is for the messages of this machine: nginx names it by its
// host name, lower-cased.
std::string ThisServer()
{
    char Name[256] = {};
    ::gethostname(Name, sizeof Name - 1);
    std::string Server;
    return LowerSafeNamePart(Name, Server) ? Server : std::string(UnknownDomain);
}

bool Holds(const fs::path& File, const std::string& Text)
{
    return ReadFile(File).find(Text) != std::string::npos;
}

// Whether a process holds File open.
bool HeldOpen(const fs::path& File)
{
    std::error_code Ec;
    for (fs::directory_iterator Proc("/proc", Ec), End; !Ec && Proc != End; Proc.increment(Ec)) {
        std::error_code FdEc, LinkEc;
        for (fs::directory_iterator Fd(Proc->path() / "fd", FdEc); !FdEc && Fd != End; Fd.increment(FdEc))
            if (fs::read_symlink(Fd->path(), LinkEc) == File)
                return true;
    }
    return false;
}

// One message over UDP, as anyone on the network may send it.
bool SendDatagram(int Port, const std::string& Message)
{
    const int Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in To{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<std::uint16_t>(Port));
    To.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool Sent = Socket >= 0 && ::sendto(Socket, Message.data(), Message.size(), 0,
                                              reinterpret_cast<const sockaddr*>(&To), sizeof To) ==
                                         static_cast<ssize_t>(Message.size());
    if (Socket >= 0)
        ::close(Socket);
    return Sent;
}

template <typename TDone>
bool WaitUntil(TDone Done)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!Done() && std::chrono::steady_clock::now() < End)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Done();
}

std::size_t CountOf(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size()))
        ++Count;
    return Count;
}

// Every request is in its domain's and server's file within 2 s, once,
// also after a rotation, which rsyslog's SIGHUP passes on to the splitter;
// the central host's own file of the same messages, split in batch, gives
// the same files and links. A message that names its host "current",
// which anyone who can send to the log host may do, takes no link's place.
TEST(CentralLogHost, NginxThroughRsyslogToTheLiveSplitter)
{
    TRsyslogServer Rsyslog;
    const fs::path Dir = Rsyslog.Path("web");
    fs::create_directories(Dir / "live");
    // As root (CI) the splitter runs as nobody, as the README has it run
    // as www-data.
    const bool Root = ::geteuid() == 0;
    if (Root) {
        ASSERT_EQ(::chown((Dir / "live").c_str(), 65534, 65534), 0);
    }
    const std::string Split = Program + " --live --syslog" + (Root ? " --user nobody" : "") + " -p vhost -e - " +
                              (Dir / "live/{domain}/{server}.log").string() + " --link " +
                              (Dir / "live/{domain}/current").string();
    const fs::path Central = Rsyslog.Path("central.log"), SplitterOut = Rsyslog.Path("splitter.out");
    Rsyslog.Logging = "global(maxMessageSize=\"64k\")\n"
                      "if $syslogfacility-text == 'local7' then {\n"
                      "  action(type=\"omfile\" file=\"" + Central.string() + "\""
                      " template=\"RSYSLOG_TraditionalFileFormat\")\n"
                      "  action(type=\"omprog\" binary=\"" + Split + "\" template=\"RSYSLOG_FileFormat\""
                      " output=\"" + SplitterOut.string() + "\""
                      " queue.type=\"LinkedList\" queue.filename=\"varnbrook\" queue.saveOnShutdown=\"on\""
                      " action.resumeRetryCount=\"-1\" hup.signal=\"HUP\")\n"
                      "}\n";
    Rsyslog.Start();

    const std::vector<std::string> Hosts{"one.example", "two.example"};
    TNginxServer Nginx(Hosts);
    Nginx.Logging = "log_format vhost '$host $remote_addr - $remote_user [$time_local] \"$request\" $status "
                    "$body_bytes_sent \"$http_referer\" \"$http_user_agent\"';\n"
                    "access_log syslog:server=127.0.0.1:" + std::to_string(Rsyslog.Port()) +
                    ",facility=local7,tag=nginx,severity=info vhost;\n";
    Nginx.Start();

    const std::string Server = ThisServer();
    const std::string Spoofed = "<190>Dec 17 07:00:00 current nginx: " + Hosts[0] +
                                " 10.0.0.1 - - [17/Dec/2026:07:00:00 +0000] \"GET /spoofed HTTP/1.1\" 404 0 \"-\" \"-\"";
    ASSERT_TRUE(SendDatagram(Rsyslog.Port(), Spoofed));
    EXPECT_TRUE(WaitUntil([&] { return Holds(Dir / "live" / Hosts[0] / "current.log", "/spoofed"); }))
        << ReadFile(SplitterOut) << Rsyslog.Diagnostics();
    std::map<std::string, std::vector<std::string>> Sent;
    const auto SendAndSee = [&](const std::string& Host, const std::string& Path) {
        EXPECT_EQ(Nginx.Send(TRequest(Host, Path)), 404);
        Sent[Host].push_back(Path);
        const fs::path File = Dir / "live" / Host / (Server + ".log");
        EXPECT_TRUE(WaitUntil([&] { return Holds(File, " " + Path + " "); }))
            << Host << Path << " not in " << File << " within 2 s\n"
            << ReadFile(SplitterOut) << Rsyslog.Diagnostics();
    };
    for (int N = 0; N < 10; ++N)
        SendAndSee(Hosts[N % 2], "/r" + std::to_string(N) + ":x");

    // Apache's records through logger, as the README sends them: a record
    // far longer than logger's and rsyslog's own bounds arrives whole.
    const std::string Long = "/" + std::string(20000, 'l');
    const std::string Logger = "logger -n 127.0.0.1 -P " + std::to_string(Rsyslog.Port()) +
                               " -T --size 65536 -t apache -p local7.info 'three.example:80 10.0.0.2 - - "
                               "[17/Dec/2026:07:00:00 +0000] \"GET " + Long + " HTTP/1.1\" 404 0 \"-\" \"-\"'";
    ASSERT_EQ(std::system(Logger.c_str()), 0) << Logger;
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(Dir / "live/three.example" / (Server + ".log")) ==
               "10.0.0.2 - - [17/Dec/2026:07:00:00 +0000] \"GET " + Long + " HTTP/1.1\" 404 0 \"-\" \"-\"\r\n";
    })) << ReadFile(SplitterOut) << Rsyslog.Diagnostics();

    // Rotated as logrotate does it on the log host: the file moved away,
    // then rsyslog's SIGHUP, which the splitter gets through omprog and
    // lets go of its files at; the next record starts a new file.
    const fs::path Current = fs::canonical(Dir / "live" / Hosts[0] / (Server + ".log"));
    const fs::path Rotated = Current.string() + ".1";
    ASSERT_TRUE(HeldOpen(Current));
    fs::rename(Current, Rotated);
    Rsyslog.Hangup();
    EXPECT_TRUE(WaitUntil([&] { return !HeldOpen(Rotated); })) << ReadFile(SplitterOut) << Rsyslog.Diagnostics();
    SendAndSee(Hosts[0], "/rotated");
    EXPECT_FALSE(Holds(Rotated, "/rotated"));

    Nginx.Stop();
    WaitForLines(Central, 13);
    Rsyslog.Stop(); // ends the splitter: its input closes

    EXPECT_TRUE(std::regex_search(ReadFile(SplitterOut), std::regex("Analysed Records: 13\nFound Records: 13\n")))
        << ReadFile(SplitterOut);
    // The records of both files of the rotated domain, as one.
    std::map<std::string, std::string> Live = Tree(Dir / "live");
    const std::string Rotated0 = Hosts[0] + "/" + Server + ".log";
    Live[Rotated0] = Live[Rotated0 + ".1"] + Live[Rotated0];
    Live.erase(Rotated0 + ".1");
    for (const std::string& Host : Hosts) {
        const std::string Text = Live.count(Host + "/" + Server + ".log") ? Live.at(Host + "/" + Server + ".log") : "";
        EXPECT_EQ(CountOf(Text, "\r\n"), Sent[Host].size()) << Text;
        for (const std::string& Path : Sent[Host])
            EXPECT_EQ(CountOf(Text, "\"GET " + Path + " HTTP/1.1\""), 1u) << Host << Path << ":\n" << Text;
        EXPECT_EQ(fs::read_symlink(Dir / "live" / Host / "current"), Server + ".log");
        if (Root) {
            struct stat St {};
            ASSERT_EQ(::stat((Dir / "live" / Host / (Server + ".log")).c_str(), &St), 0);
            EXPECT_EQ(St.st_uid, 65534u);
        }
    }

    const std::string Batch = Program + " -q --syslog -p vhost -e " + Central.string() + " " +
                              (Dir / "batch/{domain}/{server}.log").string() + " --link " +
                              (Dir / "batch/{domain}/current").string();
    ASSERT_EQ(std::system(Batch.c_str()), 0) << Batch;
    EXPECT_EQ(Tree(Dir / "batch"), Live);
    for (const std::string& Host : Hosts)
        EXPECT_EQ(fs::read_symlink(Dir / "batch" / Host / "current"), Server + ".log");
}

} // namespace
