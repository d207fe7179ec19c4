// varnbrook-split over logs that name their host: the vhost layout and
// layouts given by a log format, in every mode.
#include "CliFixture.h"

#include <map>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

const std::string VhostCombined = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";
const std::string NginxHostLast = "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                                  "\"$http_referer\" \"$http_user_agent\" \"$host\"";

// The combined part of the records: A, B and C of the fixture with the
// referrer and a user agent holding an escaped quote and a space.
const std::string Agent = " \"-\" \"UA \\\"x\\\"\"";

// The log as Apache's vhost_combined writes it, and as nginx writes it with
// "$host" last.
const std::vector<std::string> Hosts = {"example.com:443", "www.example.com:80", "other.org:80"};
std::string VhostLog()
{
    return Hosts[0] + " " + A + Agent + "\n" + Hosts[1] + " " + B + Agent + "\n" + Hosts[2] + " " + C + Agent +
           "\n[2001:db8::1]:80 " + A + Agent + "\n" + " " + A + Agent + "\nnospace\n";
}
std::string NginxLog()
{
    return A + Agent + " \"example.com\"\n" + B + Agent + " \"www.example.com\"\n" + C + Agent + " \"other.org\"\n";
}

TEST_F(CliTest, HostFirstLogsAndLogFormatsKeepTheRecordsOfTheDomain)
{
    const std::string Vhost = VhostLog(), Nginx = NginxLog();
    struct TCase {
        const char* Name;
        const std::string* Log;
        std::vector<std::string> Args;
        std::string Expected;
        long Analysed;
        long Found;
        long Removed;
    };
    const std::vector<TCase> Cases = {
        {"vhost", &Vhost, {"-p", "vhost", "-d", "example.com"}, Lines({A + Agent}), 6, 1, 0},
        {"vhost, -m with a www. domain, -r", &Vhost, {"-p", "vhost", "-d", "www.example.com", "-m", "-r"},
         Lines({A + Agent, BStripped + Agent}), 6, 2, 1},
        {"vhost, -k", &Vhost, {"-p", "vhost", "-d", "other.org", "-k"}, Lines({Hosts[2] + " " + C + Agent}), 6, 1, 0},
        {"vhost_combined preset", &Vhost, {"--log-format", "vhost_combined", "-d", "example.com"}, Lines({A + Agent}),
         6, 1, 0},
        {"vhost_combined spelled out", &Vhost, {"--log-format", VhostCombined, "-d", "www.example.com", "-m", "-r"},
         Lines({A + Agent, BStripped + Agent}), 6, 2, 1},
        {"nginx, host last", &Nginx, {"--log-format", NginxHostLast, "-d", "example.com", "-m"},
         Lines({A + Agent, B + Agent}), 3, 2, 0},
        {"nginx preset, -k", &Nginx, {"--log-format", "combined_host_last", "-d", "other.org", "-k"},
         Lines({C + Agent + " \"other.org\""}), 3, 1, 0},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        const fs::path In = Path("access.log"), Out = Path("out.log");
        WriteFile(In, *Case.Log);
        std::vector<std::string> Args = Case.Args;
        Args.insert(Args.end(), {"-f", In.string(), Out.string()});
        TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(MatchesCounters(R.Out, Case.Analysed, Case.Found, Case.Removed)) << R.Out;
        EXPECT_EQ(ReadFile(Out), Case.Expected);

        // The same from gzip, from standard input, and from two inputs read as one.
        const std::string Gz = Gzip(In).string();
        Args.back() = "-";
        Args[Args.size() - 2] = Gz;
        R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, Case.Expected);
        Args[Args.size() - 2] = "-";
        R = Run(Piped(Args, *Case.Log));
        EXPECT_EQ(R.Out, Case.Expected);
        Args.back() = Out.string();
        Args[Args.size() - 2] = Gz;
        Args.insert(Args.end() - 1, In.string());
        R = Run(Args);
        EXPECT_TRUE(MatchesCounters(R.Out, 2 * Case.Analysed, 2 * Case.Found, 2 * Case.Removed)) << R.Out;
        EXPECT_EQ(ReadFile(Out), Case.Expected + Case.Expected);
        fs::remove(Gz);
    }
}

TEST_F(CliTest, LogFormatUsageErrors)
{
    WriteFile(Path("in.log"), VhostLog());
    const std::string In = Path("in.log").string(), Out = Path("out.log").string();
    const std::string Items = "it needs exactly one of %v, %V or %{Host}i (Apache), $host, $server_name or $http_host "
                              "(nginx).";
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"--log-format", "%h %l %u %t \"%r\" %>s %b", "-d", "x", In, Out},
         "The log format holds no host item; " + Items},
        {{"--log-format", "$host $remote_addr $http_host", "-d", "x", In, Out},
         "The log format holds more than one host item; " + Items},
        {{"--log-format", "", "-d", "x", In, Out}, "The log format holds no host item; " + Items},
        {{"-p", "vhost", "--log-format", "vhost_combined", "-d", "x", In, Out},
         "--log-format and --provider exclude each other"},
        {{"--log-format", "vhost_combined", "-p", "none", In, Out}, "--log-format and --provider exclude each other"},
    };
    for (const auto& [Args, Message] : Cases) {
        SCOPED_TRACE(Message);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Message + "\nUsage: ")) << R.Err;
        EXPECT_FALSE(fs::exists(Out));
    }
}

// Every domain: the port goes, IPv6 literals, empty and missing host fields
// go to "_unknown", and vhost_combined writes exactly what -p vhost writes.
TEST_F(CliTest, EveryDomainOfAHostFirstLog)
{
    WriteFile(Path("in.log"), VhostLog());
    const std::string In = Path("in.log").string();
    TResult R = Run({"-e", "-p", "vhost", In, Path("vhost/{domain}/{year}-{month}.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(6, 6, 0) + "Written Files: 5\n"))) << R.Out;
    const auto Files = Tree(Path("vhost"));
    EXPECT_EQ(Files, (std::map<std::string, std::string>{
                         {"example.com/2024-10.log", Lines({A + Agent})},
                         {"www.example.com/2024-10.log", Lines({B + Agent})},
                         {"other.org/2024-10.log", Lines({C + Agent})},
                         // the time stamp is found behind the bracketed host
                         {"_unknown/2024-10.log", Lines({"[2001:db8::1]:80 " + A + Agent, " " + A + Agent})},
                         {"_unknown/unknown-unknown.log", Lines({"nospace"})},
                     }));
    for (const std::string& Format : {std::string("vhost_combined"), VhostCombined}) {
        fs::remove_all(Path("format"));
        R = Run({"-e", "--log-format", Format, In, Path("format/{domain}/{year}-{month}.log").string()});
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(Tree(Path("format")), Files);
    }
    R = Run({"-e", "-m", "-r", "-k", "-p", "vhost", In, Path("mixed/{domain}.log.gz").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Gunzip(Path("mixed/example.com.log.gz")),
              Lines({Hosts[0] + " " + A + Agent, Hosts[1] + " " + BStripped + Agent}));
}

} // namespace
