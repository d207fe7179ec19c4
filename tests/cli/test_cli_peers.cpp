// Logs written by real servers: Debian's Apache in its stock vhost_combined
// layout and nginx with the host as its last field. Each server serves three
// name-based hosts to curl; varnbrook-split must give every host exactly the
// records it received, less the host field, in a layout GoAccess reads
// without a single failed record.
#include "CliFixture.h"
#include "PeerServers.h"

#include <functional>
#include <map>
#include <set>

using namespace cli_test;
using namespace peers;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> Hosts = {"alpha.example", "www.beta.example", "gamma.example"};

// Debian's conf/apache2.conf writes other_vhosts_access.log in this layout.
const std::string VhostCombined =
    "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";

// The combined layout with the host appended as a quoted field.
const std::string HostLast = "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                             "\"$http_referer\" \"$http_user_agent\" \"$host\"";

// The requests: every host gets some; a quote and a space in the user agent,
// an absolute request target, a long URL. Each path is unique, so every log
// line shows which request it stands for.
std::vector<std::pair<std::string, TRequest>> Requests()
{
    std::vector<std::pair<std::string, TRequest>> List;
    auto Add = [&List](const std::string& Host, TRequest Request) {
        Request.Host = Host;
        List.emplace_back(Request.RequestTarget.empty() ? Request.Path : Request.RequestTarget, Request);
    };
    Add(Hosts[0], TRequest("", "/"));
    Add(Hosts[1], TRequest("", "/page?q=1").Agent("Mozilla/5.0 (X11) \"quoted\" agent\" \"tail"));
    Add(Hosts[2], TRequest("", "/long/" + std::string(4000, 'x')));
    Add(Hosts[0], TRequest("", "/").Target("http://" + Hosts[0] + "/absolute/page?x=1"));
    Add(Hosts[1], TRequest("", "/index.html"));
    Add(Hosts[2], TRequest("", "/missing.html").Agent("curl/7.88.1"));
    Add(Hosts[0], TRequest("", "/last"));
    return List;
}

std::vector<std::string> SplitLines(const std::string& Text)
{
    std::vector<std::string> Lines;
    std::size_t Start = 0;
    for (std::size_t End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1)
        Lines.push_back(Text.substr(Start, End - Start));
    EXPECT_EQ(Start, Text.size()) << "the log ends inside a line";
    return Lines;
}

// Sends every request, one after the other, and returns the server's log
// line of each: the server has written a request's line before the next
// request goes out.
std::vector<std::string> Serve(TPeerServer& Server, const fs::path& Log)
{
    Server.Start();
    const auto List = Requests();
    for (std::size_t I = 0; I < List.size(); ++I) {
        const int Status = Server.Send(List[I].second);
        EXPECT_TRUE(Status == 200 || Status == 404) << Status;
        WaitForLines(Log, I + 1);
    }
    Server.Stop();
    const std::vector<std::string> Lines = SplitLines(ReadFile(Log));
    EXPECT_EQ(Lines.size(), List.size());
    for (std::size_t I = 0; I < Lines.size() && I < List.size(); ++I) {
        const std::string& Mark = List[I].first;
        EXPECT_NE(Lines[I].find(" " + Mark + " HTTP/1.1\""), std::string::npos) << Lines[I];
    }
    return Lines;
}

// What each host must get: its records in the order of the log, the host
// field taken out by Strip (which checks that the line holds that host).
using TStrip = std::function<std::string(const std::string& Line, const std::string& Host)>;

std::map<std::string, std::string> Expected(const std::vector<std::string>& Lines, const TStrip& Strip)
{
    const auto List = Requests();
    std::map<std::string, std::string> PerHost;
    for (std::size_t I = 0; I < Lines.size() && I < List.size(); ++I)
        PerHost[List[I].second.Host] += Strip(Lines[I], List[I].second.Host) + "\r\n";
    return PerHost;
}

std::string StripHostFirst(const std::string& Line, const std::string& Host)
{
    EXPECT_EQ(Line.rfind(Host + ":", 0), 0u) << Line;
    return Line.substr(Line.find(' ') + 1);
}

std::string StripHostLast(const std::string& Line, const std::string& Host)
{
    const std::string Field = " \"" + Host + "\"";
    EXPECT_TRUE(Line.size() > Field.size() && Line.ends_with(Field)) << Line;
    return Line.substr(0, Line.size() - std::min(Line.size(), Field.size()));
}

std::size_t LineCount(const std::string& Text)
{
    return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), '\n'));
}

class CliPeerTest : public CliTest {
protected:
    // Splits the log with the given layout options, one host at a time and
    // every host at once, and checks both against Want; GoAccess reads the
    // outputs of the one-host runs (those of -e are the same bytes).
    void CheckSplits(const fs::path& Log, const std::vector<std::string>& Layout,
                     const std::map<std::string, std::string>& Want)
    {
        const std::string Label = Layout.back() + " " + Log.filename().string();
        std::size_t Records = 0;
        for (const auto& [Host, Text] : Want)
            Records += LineCount(Text);
        for (const auto& [Host, Text] : Want) {
            const fs::path Out = Path("one-" + Host + ".log");
            fs::remove(Out);
            std::vector<std::string> Args = Layout;
            Args.insert(Args.end(), {"-d", Host, Log.string(), Out.string()});
            const TResult R = Run(Args);
            ASSERT_EQ(R.Status, 0) << Label << ' ' << Host << '\n' << R.Err;
            EXPECT_TRUE(MatchesCounters(R.Out, static_cast<long>(Records), static_cast<long>(LineCount(Text)), 0))
                << R.Out;
            EXPECT_EQ(ReadFile(Out), Text) << Label << ' ' << Host;
            CheckGoAccess(Out, LineCount(Text));
        }

        const fs::path Each = Path("each");
        fs::remove_all(Each);
        std::vector<std::string> Args = Layout;
        Args.insert(Args.begin(), "-e");
        Args.insert(Args.end(), {Log.string(), (Each / "{domain}.log").string()});
        const TResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << Label << '\n' << R.Err;
        std::set<std::string> Files;
        for (const auto& Entry : fs::directory_iterator(Each))
            Files.insert(Entry.path().filename().string());
        std::set<std::string> WantFiles;
        for (const auto& [Host, Text] : Want) {
            WantFiles.insert(Host + ".log");
            EXPECT_EQ(ReadFile(Each / (Host + ".log")), Text) << Label << " -e " << Host;
        }
        EXPECT_EQ(Files, WantFiles) << Label;
    }

    // GoAccess reads the file as the combined layout: every record valid.
    void CheckGoAccess(const fs::path& File, std::size_t Records)
    {
        const fs::path Report = Path("goaccess.json"), Output = Path("goaccess.out");
        fs::remove(Report);
        const std::string Command = "goaccess '" + File.string() + "' --log-format=COMBINED --no-global-config -o '" +
                                    Report.string() + "' </dev/null >'" + Output.string() + "' 2>&1";
        ASSERT_EQ(std::system(Command.c_str()), 0) << Command << '\n' << ReadFile(Output);
        const std::string Json = ReadFile(Report);
        const auto Count = [&Json](const std::string& Key) -> long {
            std::smatch M;
            const std::regex Pattern("\"" + Key + "\": *([0-9]+)");
            return std::regex_search(Json, M, Pattern) ? std::stol(M[1]) : -1;
        };
        EXPECT_EQ(Count("total_requests"), static_cast<long>(Records)) << File << '\n' << Json.substr(0, 600);
        EXPECT_EQ(Count("valid_requests"), static_cast<long>(Records)) << File;
        EXPECT_EQ(Count("failed_requests"), 0) << File;
    }
};

} // namespace

TEST_F(CliPeerTest, ApacheVhostCombinedLogGivesEachHostItsRecords)
{
    TApacheServer Apache(Hosts);
    const fs::path Log = Apache.Path("other_vhosts_access.log");
    Apache.Logging = "LogFormat \"" + std::regex_replace(VhostCombined, std::regex("\""), "\\\"") +
                     "\" vhost_combined\nCustomLog \"" + Log.string() + "\" vhost_combined\n";
    const auto Lines = Serve(Apache, Log);
    const auto Want = Expected(Lines, StripHostFirst);
    ASSERT_EQ(Want.size(), Hosts.size());
    CheckSplits(Log, {"-p", "vhost"}, Want);
    CheckSplits(Log, {"--log-format", VhostCombined}, Want);
    CheckSplits(Log, {"--log-format", "vhost_combined"}, Want);

    // -r takes the scheme and the host out of the absolute request target.
    const std::string Absolute = "\"GET http://" + Hosts[0] + "/absolute/page?x=1 HTTP/1.1\"";
    std::string Rewritten = Want.at(Hosts[0]);
    ASSERT_NE(Rewritten.find(Absolute), std::string::npos);
    Rewritten.replace(Rewritten.find(Absolute), Absolute.size(), "\"GET /absolute/page?x=1 HTTP/1.1\"");
    const TResult R = Run({"-p", "vhost", "-r", "-d", Hosts[0], Log.string(), Path("rewritten.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, static_cast<long>(Lines.size()), 3, 1)) << R.Out;
    EXPECT_EQ(ReadFile(Path("rewritten.log")), Rewritten);
}

TEST_F(CliPeerTest, NginxHostLastLogGivesEachHostItsRecords)
{
    TNginxServer Nginx(Hosts);
    const fs::path Log = Nginx.Path("access.log");
    Nginx.Logging = "log_format host_last '" + HostLast + "';\naccess_log " + Log.string() + " host_last;\n";
    const auto Lines = Serve(Nginx, Log);
    const auto Want = Expected(Lines, StripHostLast);
    ASSERT_EQ(Want.size(), Hosts.size());
    CheckSplits(Log, {"--log-format", HostLast}, Want);
    CheckSplits(Gzip(Log), {"--log-format", HostLast}, Want);
    CheckSplits(Log, {"--log-format", "combined_host_last"}, Want);
}

// The table of --list over logs that Apache (%b: "-" for an empty body) and
// nginx ($body_bytes_sent, ISO stamps) wrote: each host's records and body
// bytes as the test asked for them, its first and last stamp as its lines
// hold them.
TEST_F(CliPeerTest, ListCountsTheRequestsAndBodiesEachHostWasSent)
{
    TApacheServer Apache(Hosts);
    Apache.Logging = "LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b %{Host}i\" stats\nCustomLog \"" +
                     Apache.Path("access.log").string() + "\" stats\n";
    TNginxServer Nginx(Hosts);
    const std::string NginxFormat = "$remote_addr [$time_iso8601] $host \"$request\" $status $body_bytes_sent";
    Nginx.Logging = "log_format stats '" + NginxFormat + "';\naccess_log " + Nginx.Path("access.log").string() +
                    " stats;\n";
    const struct {
        TPeerServer* Server;
        std::string Format;
        // The stamp of a log line as the table writes it.
        std::function<std::string(const std::string& Line)> Stamp;
    } Cases[] = {
        {&Apache, "%h %l %u %t \"%r\" %>s %b %{Host}i",
         [](const std::string& Line) { // [10/Oct/2024:13:55:36 +0000] to 2024-10-10T13:55:36+00:00
             static const std::string Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
             const std::string S = Line.substr(Line.find('[') + 1, 26);
             const std::size_t Month = Months.find(S.substr(3, 3)) / 3 + 1;
             return S.substr(7, 4) + (Month < 10 ? "-0" : "-") + std::to_string(Month) + "-" + S.substr(0, 2) + "T" +
                    S.substr(12, 8) + S.substr(21, 3) + ":" + S.substr(24, 2);
         }},
        {&Nginx, NginxFormat,
         [](const std::string& Line) { return Line.substr(Line.find('[') + 1, 25); }},
    };
    for (const auto& C : Cases) {
        TPeerServer& Server = *C.Server;
        SCOPED_TRACE(C.Format);
        const fs::path Log = Server.Path("access.log");
        Server.Start();
        // Host I: I + 1 requests of its index.html (the host's name and a
        // line break), then one of an empty file.
        std::size_t Sent = 0;
        std::map<std::string, std::pair<long, long>> Want; // records, bytes
        for (std::size_t I = 0; I < Hosts.size(); ++I) {
            WriteFile(Server.Path("www/" + Hosts[I] + "/empty.txt"), "");
            for (std::size_t N = 0; N <= I + 1; ++N) {
                const bool Empty = N == I + 1;
                ASSERT_EQ(Server.Send(TRequest(Hosts[I], Empty ? "/empty.txt" : "/")), 200);
                WaitForLines(Log, ++Sent);
                Want[Hosts[I]].first += 1;
                Want[Hosts[I]].second += Empty ? 0 : static_cast<long>(Hosts[I].size() + 1);
            }
        }
        Server.Stop();
        const std::vector<std::string> Lines = SplitLines(ReadFile(Log));
        ASSERT_EQ(Lines.size(), Sent);

        const fs::path Table = Path("table.csv");
        const TResult R = Run({"-q", "-f", "--list", "--log-format", C.Format, "--stats", Table.string(), Log.string()});
        ASSERT_EQ(R.Status, 0) << R.Err;
        std::map<std::string, std::string> Rows;
        std::istringstream Csv(ReadFile(Table));
        for (std::string Line; std::getline(Csv, Line);)
            Rows[Line.substr(0, Line.find(','))] = Line.substr(Line.find(',') + 1);
        EXPECT_EQ(Rows.size(), Hosts.size() + 2); // the header and the totals
        std::size_t At = 0;
        for (const auto& Host : Hosts) {
            const std::string First = C.Stamp(Lines[At]);
            At += static_cast<std::size_t>(Want[Host].first);
            const std::string Last = C.Stamp(Lines[At - 1]);
            const std::string Row = std::to_string(Want[Host].first) + "," + std::to_string(Want[Host].second) +
                                    ",0," + First + "," + Last + ",";
            EXPECT_EQ(Rows[Host].substr(0, Row.size()), Row) << Host;
        }
        EXPECT_EQ(Rows["total"].substr(0, Rows["total"].find(',')), std::to_string(Sent)) << Rows["total"];
    }
}
