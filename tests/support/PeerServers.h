// Real servers for tests: Debian's Apache and nginx, each started on
// 127.0.0.1 on a free port in a folder of its own, with name-based hosts and
// the access log the test asks for; requests are sent with the real curl.
// Debian's rsyslog as the central log host they send their logs to.
//
// A server that cannot start raises EPeerServer with the reason (its error
// log and exit status), which fails the test; nothing is skipped. The
// destructor stops the server and every process of its group (piped loggers
// included) on every path, also when an assertion has failed.
//
//     TApacheServer Apache({"a.example", "b.example"});
//     Apache.Logging = "LogFormat \"%v:%p %h %l %u %t \\\"%r\\\" %>s %O\" vhost\n"
//                      "CustomLog " + Apache.Path("access.log") + " vhost\n";
//     Apache.Start();
//     EXPECT_EQ(Apache.Send(TRequest("a.example", "/x")), 404);
//     WaitForLines(Apache.Path("access.log"), 1);
//     Apache.Stop();
#pragma once

#include "Exceptions.h"

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace peers {

// A server could not be started, signalled or stopped, or a request failed.
class EPeerServer : public Exception {
public:
    using Exception::Exception;
};

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int FreePort();

// One request sent with curl to 127.0.0.1:
//     TRequest("a.example", "/page").Agent("with \"quote\"").Target("http://a.example/page")
struct TRequest {
    explicit TRequest(std::string AHost = "", std::string APath = "/")
        : Host(std::move(AHost)), Path(std::move(APath)) {}
    TRequest& Agent(std::string Value) { UserAgent = std::move(Value); return *this; }
    TRequest& Target(std::string Value) { RequestTarget = std::move(Value); return *this; }
    TRequest& Verb(std::string Value) { Method = std::move(Value); return *this; }

    std::string Host;          // the Host header; empty: curl's own
    std::string Path;          // of the URL, the request target unless RequestTarget is given
    std::string UserAgent = "varnbrook-test";
    std::string RequestTarget; // sent as it is, e.g. an absolute "http://host/path"
    std::string Method = "GET";
};

// Sends Request to Port with curl and returns the HTTP status;
// EPeerServer when curl cannot get an answer.
int Send(int Port, const TRequest& Request);

// Waits until the file holds at least Count line ends (it may not exist
// yet); EPeerServer with what it holds when that does not happen within
// half a minute.
void WaitForLines(const std::filesystem::path& File, std::size_t Count);

// What the two servers share: the folder, the port, the process group.
class TPeerServer {
public:
    TPeerServer(const TPeerServer&) = delete;
    TPeerServer& operator=(const TPeerServer&) = delete;
    virtual ~TPeerServer();

    // Writes the configuration, starts the server and waits until it
    // accepts connections. A port chosen by the harness is chosen again
    // when another process took it first.
    void Start();
    // Stops the server gracefully (requests in progress are finished and
    // logged) and waits for every process of its group; EPeerServer when
    // it does not end by itself or ends with a failure.
    void Stop();
    bool Running() const { return FPid > 0; }

    int Port() const { return FPort; }
    const std::filesystem::path& Dir() const { return FDir; }
    std::filesystem::path Path(const std::string& Name) const { return FDir / Name; }
    std::filesystem::path ConfigFile() const { return FDir / ConfigName(); }
    std::filesystem::path ErrorLogFile() const { return FDir / "error.log"; }
    // The error log and what the server wrote to its standard streams.
    std::string Diagnostics() const;

    int Send(const TRequest& Request) const { return peers::Send(FPort, Request); }

    // The names of the name-based hosts; the first is the default host.
    std::vector<std::string> Hosts;
    // Configuration lines that set up the access log, written where the
    // server's format and log directives belong.
    std::string Logging;
    // More configuration lines at the same place.
    std::string Extra;

protected:
    // Port 0: the harness picks a free one. StopSignal ends the server
    // gracefully.
    TPeerServer(std::string AName, int AStopSignal, std::vector<std::string> AHosts, int APort);

    virtual std::string ConfigName() const = 0;
    virtual std::string Config() const = 0;
    virtual std::vector<std::string> Command() const = 0;
    std::filesystem::path PidFile() const { return FDir / "server.pid"; }
    // Whether the server takes requests once it has written its pid file;
    // one that writes the file before it binds its port looks at the port.
    virtual bool Listening() const { return true; }
    pid_t Pid() const { return FPid; }
    // Runs a program of the server's (a control command) and waits for it;
    // EPeerServer with its output when it fails.
    void RunControl(const std::vector<std::string>& Argv) const;

private:
    void Launch();
    bool WaitUntilListening();
    void Halt() noexcept;
    bool WaitForLeader(int Seconds) noexcept;

    std::string FName;
    int FStopSignal;
    std::filesystem::path FDir;
    int FPort = 0;
    bool FPortChosen = false;
    pid_t FPid = -1;
    int FStatus = 0;
};

// Debian's apache2 with the prefork MPM; every host is a <VirtualHost> on
// the port with a document root of its own holding index.html.
class TApacheServer : public TPeerServer {
public:
    explicit TApacheServer(std::vector<std::string> AHosts, int APort = 0);

    // Names given to the server with -D, at start and at Graceful().
    std::vector<std::string> Defines;

    // `apache2 -k graceful` with the same configuration and defines; returns
    // when the server has re-read its configuration and accepts connections.
    void Graceful();

protected:
    std::string ConfigName() const override { return "apache2.conf"; }
    std::string Config() const override;
    std::vector<std::string> Command() const override;

private:
    std::vector<std::string> Invocation(const std::vector<std::string>& More) const;
};

// Debian's nginx, one master and one worker; every host is a server block
// with a server_name and a root of its own holding index.html.
class TNginxServer : public TPeerServer {
public:
    explicit TNginxServer(std::vector<std::string> AHosts, int APort = 0);

protected:
    std::string ConfigName() const override { return "nginx.conf"; }
    std::string Config() const override;
    std::vector<std::string> Command() const override;
};

// Debian's rsyslogd in the foreground, with a configuration, pid file and
// work folder of its own, taking syslog messages over UDP and TCP on one
// port of 127.0.0.1; never the system's service. Its modules imudp, imtcp
// and omprog are loaded; its own messages go to its error log. Logging
// and Extra hold the rules:
//     TRsyslogServer Rsyslog;
//     Rsyslog.Logging = "local7.* action(type=\"omfile\" file=\"" + Rsyslog.Path("all.log").string() + "\")\n";
class TRsyslogServer : public TPeerServer {
public:
    explicit TRsyslogServer(int APort = 0);
    // SIGHUP, as logrotate's postrotate sends it (Debian's rsyslog-rotate):
    // rsyslog reopens its files and passes the signal on to the programs
    // of omprog actions that ask for it (hup.signal).
    void Hangup() const;

protected:
    std::string ConfigName() const override { return "rsyslog.conf"; }
    std::string Config() const override;
    std::vector<std::string> Command() const override;
    bool Listening() const override;
};

} // namespace peers
