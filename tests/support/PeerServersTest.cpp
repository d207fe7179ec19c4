// The harness of the real-server tests: the servers start, log what they
// serve, restart, stop with their group, and a port they cannot bind fails
// the start with the server's own reason.
#include "PeerServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace peers;

namespace {

// Reads the whole file in binary, so the expected texts below are compared byte for byte, line
// ends included.
std::string Read(const std::filesystem::path& Name)
{
    std::ifstream In(Name, std::ios::binary);
    std::ostringstream S;
    S << In.rdbuf();
    return S.str();
}

// "host path" for every request, in the order they were served.
const char* const ApacheLogging = "LogFormat \"%v %U\" hostpath\nCustomLog \"%s\" hostpath\n";

// ApacheLogging holds only one "%s", the one after CustomLog, so Target lands inside its quotes
// and a piped-logger command with spaces stays one argument. For example, "/d/access.log" gives
// CustomLog "/d/access.log" hostpath.
std::string ApacheLog(const std::string& Target)
{
    std::string Text = ApacheLogging;
    Text.replace(Text.find("%s"), 2, Target);
    return Text;
}

} // namespace

// The first host is the default: unknown.example is served and logged as one.example. A request
// for "/" is logged as "/index.html" because %U shows the file the index resolved to.
TEST(PeerServers, ApacheServesNamedHostsAndRestartsGracefully)
{
    TApacheServer Apache({"one.example", "two.example"});
    Apache.Logging = ApacheLog(Apache.Path("access.log").string());
    Apache.Start();
    EXPECT_EQ(Apache.Send(TRequest("two.example")), 200);
    EXPECT_EQ(Apache.Send(TRequest("unknown.example", "/missing")), 404);
    // Both records must be on disk before the graceful restart, so that the log can be checked
    // across it.
    WaitForLines(Apache.Path("access.log"), 2);
    Apache.Graceful();
    // An absolute request target takes precedence over the Host header in HTTP/1.1, so this
    // request is logged under two.example even though its Host is one.example.
    EXPECT_EQ(Apache.Send(TRequest("one.example").Target("http://two.example/abs")), 404);
    WaitForLines(Apache.Path("access.log"), 3);
    Apache.Stop();
    EXPECT_FALSE(Apache.Running());
    EXPECT_EQ(Read(Apache.Path("access.log")),
              "two.example /index.html\none.example /missing\ntwo.example /abs\n");
}

TEST(PeerServers, ApachePipedLoggerGetsEveryRecordBeforeStopReturns)
{
    TApacheServer Apache({"one.example"});
    const std::string Log = Apache.Path("piped.log").string();
    Apache.Logging = ApacheLog("|$exec /bin/sh -c 'cat >> " + Log + "'");
    Apache.Start();
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Apache.Send(TRequest("one.example", "/p" + std::to_string(I))), 404);
    // There is no WaitForLines here: Stop waits for every process of the group, the piped shell
    // and cat included. So all three records must already be in the file when it returns.
    Apache.Stop();
    EXPECT_EQ(Read(Log), "one.example /p0\none.example /p1\none.example /p2\n");
}

TEST(PeerServers, NginxServesNamedHosts)
{
    TNginxServer Nginx({"one.example", "two.example"});
    // nginx writes the double quotes of the agent as \x22 in its log, which is what the expected
    // text below holds.
    Nginx.Logging = "log_format hostpath '$host $uri \"$http_user_agent\"';\n"
                    "access_log " + Nginx.Path("access.log").string() + " hostpath;\n";
    Nginx.Start();
    EXPECT_EQ(Nginx.Send(TRequest("two.example").Agent("A \"quoted\" agent")), 200);
    EXPECT_EQ(Nginx.Send(TRequest("one.example", "/missing")), 404);
    WaitForLines(Nginx.Path("access.log"), 2);
    Nginx.Stop();
    EXPECT_EQ(Read(Nginx.Path("access.log")),
              "two.example /index.html \"A \\x22quoted\\x22 agent\"\none.example /missing \"varnbrook-test\"\n");
}

// Messages sent with logger over UDP and TCP land in the file of a rule.
TEST(PeerServers, RsyslogTakesMessagesOverUdpAndTcp)
{
    TRsyslogServer Rsyslog;
    Rsyslog.Logging = "local7.* action(type=\"omfile\" file=\"" + Rsyslog.Path("all.log").string() +
                      "\" template=\"RSYSLOG_TraditionalFileFormat\")\n";
    Rsyslog.Start();
    // For logger, "-d" sends over UDP and "-T" over TCP. The message text names the transport, so
    // each line can be found on its own.
    for (const char* Transport : {"-d", "-T"}) {
        const std::string Command = "logger -n 127.0.0.1 -P " + std::to_string(Rsyslog.Port()) + " " + Transport +
                                    " --rfc3164 -p local7.info -t test 'over " + Transport + "'";
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    }
    WaitForLines(Rsyslog.Path("all.log"), 2);
    Rsyslog.Stop();
    const std::string All = Read(Rsyslog.Path("all.log"));
    EXPECT_NE(All.find(" test: over -d\n"), std::string::npos) << All;
    EXPECT_NE(All.find(" test: over -T\n"), std::string::npos) << All;
}

TEST(PeerServers, BusyPortFailsTheStartWithTheServersReason)
{
    // The socket is created close-on-exec so the started servers do not inherit it. Binding to
    // port 0 lets the kernel pick a free port, which getsockname then reads back.
    const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); // not the servers' own
    ASSERT_GE(Socket, 0);
    // The deleter closes the socket when the test leaves by any path, including an ASSERT that
    // returns early.
    std::shared_ptr<void> Closer(nullptr, [Socket](void*) { ::close(Socket); });
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t Length = sizeof Address;
    ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ASSERT_EQ(::listen(Socket, 1), 0);
    ASSERT_EQ(::getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length), 0);
    const int Port = ntohs(Address.sin_port);

    TApacheServer Apache({"one.example"}, Port);
    TNginxServer Nginx({"one.example"}, Port);
    // Because rsyslog keeps running after its bind fails, a start on this port must still fail and
    // leave it stopped.
    TRsyslogServer Rsyslog(Port); // runs on without the port: stopped
    Rsyslog.Logging = "*.* action(type=\"omfile\" file=\"/dev/null\")\n";
    for (TPeerServer* Server : std::initializer_list<TPeerServer*>{&Apache, &Nginx, &Rsyslog}) {
        try {
            Server->Start();
            ADD_FAILURE() << "started on a busy port " << Port << ": " << Server->ConfigFile();
        } catch (const EPeerServer& E) {
            const std::string Message = E.what();
            // The message has to name the address and carry the server's own error text, not just
            // report a timeout.
            EXPECT_NE(Message.find("did not start on 127.0.0.1:" + std::to_string(Port)), std::string::npos)
                << Message;
            EXPECT_NE(Message.find("Address already in use"), std::string::npos) << Message;
        }
        // After a failed start, the harness must leave no server process behind.
        EXPECT_FALSE(Server->Running());
    }
}
