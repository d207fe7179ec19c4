// varnbrook-split over logs that name their host: the vhost layout and
// layouts given by a log format, in every mode.
#include "CliFixture.h"

#include <map>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

// The Apache vhost_combined format spelled out item by item; cases below run it beside the
// "vhost_combined" preset and expect the same records, so a change in how formats are parsed shows
// up as a difference between the two.
const std::string VhostCombined = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";
// nginx's combined format with the host appended as a quoted last field; it is checked against the
// "combined_host_last" preset.
const std::string NginxHostLast = "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
                                  "\"$http_referer\" \"$http_user_agent\" \"$host\"";

// The combined part of the records: A, B and C of the fixture with the
// referrer and a user agent holding an escaped quote and a space.
const std::string Agent = " \"-\" \"UA \\\"x\\\"\"";

// The log as Apache's vhost_combined writes it, and as nginx writes it with
// "$host" last.
const std::vector<std::string> Hosts = {"example.com:443", "www.example.com:80", "other.org:80"};
// Six lines: three host-first records, one whose host is a bracketed IPv6 literal with a port, one
// whose host field is empty (the line starts with a space), and "nospace", which has no field
// break at all; every case over this log expects 6 analysed records.
std::string VhostLog()
{
    // The "\n" + " " + A joint is what makes the fifth line begin with an empty host field.
    return Hosts[0] + " " + A + Agent + "\n" + Hosts[1] + " " + B + Agent + "\n" + Hosts[2] + " " + C + Agent +
           "\n[2001:db8::1]:80 " + A + Agent + "\n" + " " + A + Agent + "\nnospace\n";
}
// Hosts here carry no port and sit in the last quoted field, so the domain is read from the end of
// each record.
std::string NginxLog()
{
    return A + Agent + " \"example.com\"\n" + B + Agent + " \"www.example.com\"\n" + C + Agent + " \"other.org\"\n";
}

TEST_F(CliTest, HostFirstLogsAndLogFormatsKeepTheRecordsOfTheDomain)
{
    // Both logs live for the whole test because the cases hold pointers to them rather than
    // copies.
    const std::string Vhost = VhostLog(), Nginx = NginxLog();
    struct TCase {
        const char* Name;
        const std::string* Log;
        std::vector<std::string> Args;
        std::string Expected;
        // Analysed, Found and Removed are the counters expected for one pass over the log; the
        // two-input pass below expects each doubled.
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
        // The output path is always last and the input second to last; the rewrites below depend
        // on exactly these two positions.
        Args.insert(Args.end(), {"-f", In.string(), Out.string()});
        TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(MatchesCounters(R.Out, Case.Analysed, Case.Found, Case.Removed)) << R.Out;
        EXPECT_EQ(ReadFile(Out), Case.Expected);

        // The same from gzip, from standard input, and from two inputs read as one.
        const std::string Gz = Gzip(In).string();
        // Writing to "-" must put only the records on standard output, with no counter text, since
        // the comparison is against Expected exactly.
        Args.back() = "-";
        Args[Args.size() - 2] = Gz;
        R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, Case.Expected);
        Args[Args.size() - 2] = "-";
        // Input "-" reads standard input, here fed the uncompressed log.
        R = Run(Piped(Args, *Case.Log));
        EXPECT_EQ(R.Out, Case.Expected);
        Args.back() = Out.string();
        Args[Args.size() - 2] = Gz;
        // Inserting the plain file before the output gives two inputs, Gz then In, read as one
        // stream: the vhost case expects 12 analysed, 2 found, 0 removed, and the records twice in
        // input order.
        Args.insert(Args.end() - 1, In.string());
        R = Run(Args);
        EXPECT_TRUE(MatchesCounters(R.Out, 2 * Case.Analysed, 2 * Case.Found, 2 * Case.Removed)) << R.Out;
        EXPECT_EQ(ReadFile(Out), Case.Expected + Case.Expected);
        // The compressed copy is deleted before the next case writes its own log.
        fs::remove(Gz);
    }
}

TEST_F(CliTest, LogFormatUsageErrors)
{
    WriteFile(Path("in.log"), VhostLog());
    const std::string In = Path("in.log").string(), Out = Path("out.log").string();
    // The shared tail of both host-item messages, which name every item accepted as the host.
    const std::string Items = "it needs exactly one of %v, %V or %{Host}i (Apache), $host, $server_name or $http_host "
                              "(nginx).";
    // An empty format counts as holding no host item, --log-format is refused beside -p in either
    // order (even -p none), and an unquoted item that may hold spaces is refused only when it
    // stands before the item that has to be located. The last two cases show that both --merge and
    // a dated -e template need a time item.
    const std::vector<std::pair<std::vector<std::string>, std::string>> Cases = {
        {{"--log-format", "%h %l %u %t \"%r\" %>s %b", "-d", "x", In, Out},
         "The log format holds no host item; " + Items},
        {{"--log-format", "$host $remote_addr $http_host", "-d", "x", In, Out},
         "The log format holds more than one host item; " + Items},
        {{"--log-format", "", "-d", "x", In, Out}, "The log format holds no host item; " + Items},
        {{"-p", "vhost", "--log-format", "vhost_combined", "-d", "x", In, Out},
         "--log-format and --provider exclude each other"},
        {{"--log-format", "vhost_combined", "-p", "none", In, Out}, "--log-format and --provider exclude each other"},
        {{"--log-format", "%h %{User-Agent}i %v", "-d", "x", In, Out},
         "The log format cannot be read up to its host item: %{User-Agent}i may hold spaces and is not quoted; "
         "quote it: \"%{User-Agent}i\"."},
        {{"--log-format", "%v $remote_addr", "-d", "x", In, Out},
         "The log format mixes Apache items (%v) and nginx items ($remote_addr); it must be one server's."},
        {{"--log-format", "%v %h %", "-d", "x", In, Out}, "The log format ends inside an item: %"},
        {{"--log-format", "$host $", "-d", "x", In, Out}, "The log format ends inside an item: $"},
        {{"--log-format", "%v %h %U", "-r", "-d", "x", In, Out},
         "The log format holds no request item (%r or $request) to remove the domain from."},
        {{"--log-format", "%v %{Referer}i \"%r\"", "-r", "-d", "x", In, Out},
         "The log format cannot be read up to its request item: %{Referer}i may hold spaces and is not quoted; "
         "quote it: \"%{Referer}i\"."},
        {{"--log-format", "%v %h \"%r\"", "--merge", "-d", "x", In, In, Out},
         "The log format holds no time item that reads as a date and time: %t, $time_local or $time_iso8601."},
        {{"--log-format", "%v %h \"%r\"", "-e", In, Path("{domain}/{year}.log").string()},
         "The log format holds no time item that reads as a date and time: %t, $time_local or $time_iso8601."},
    };
    for (const auto& [Args, Message] : Cases) {
        SCOPED_TRACE(Message);
        const TResult R = Run(Args);
        // Status 2 marks a usage error; the message must be the first line of standard error,
        // followed by the usage text.
        EXPECT_EQ(R.Status, 2);
        EXPECT_EQ(R.Out, "");
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Message + "\nUsage: ")) << R.Err;
        // Rejection must come before any output is opened: neither the output file nor a folder
        // named literally "{domain}" may exist.
        EXPECT_FALSE(fs::exists(Out));
        EXPECT_FALSE(fs::exists(Path("{domain}")));
    }
}

// The counters tell what was written: records whose column is all they
// hold go to _unknown, and their domains get no file, no folder and no
// place among the --max-files.
TEST_F(CliTest, CountersAndFoldersOnlyForDomainsThatGetRecords)
{
    // Under the format "%v" each line is nothing but its host column, so no record has anything
    // left to write for its domain.
    WriteFile(Path("in.log"), "example.com\nother.org\nthird.net\n");
    // --max-files 1 would allow one domain file, yet _unknown is the only file made, so the three
    // domains take no place under the limit.
    const TResult R = Run({"-e", "--max-files", "1", "--log-format", "%v", Path("in.log").string(),
                           Path("out/{domain}/access.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    // 3 analysed, 3 found, 0 removed, and exactly one written file, the _unknown one.
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(3, 3, 0) + "Written Files: 1\n"))) << R.Out;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{
                                     {"_unknown/access.log", Lines({"example.com", "other.org", "third.net"})}}));
    // Only the _unknown folder may exist under out; no empty folder is left for any domain.
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator()), 1);
}

// -r rewrites the request item where the format puts it, not the first
// quoted field after the time stamp: here the referer comes first.
TEST_F(CliTest, RequestRewritingTakesTheFormatsRequestItem)
{
    const std::string Format = "%v %t \"%{Referer}i\" \"%r\" %>s";
    const std::string Stamp = "[10/Oct/2024:13:55:36 +0200]";
    WriteFile(Path("in.log"), "example.com " + Stamp + " \"http://www.example.com/from\" \"GET http://www.example.com/p HTTP/1.1\" 200\n" +
                                  "www.example.com " + Stamp + " \"-\" \"GET /q HTTP/1.1\" 200\n" +
                                  "example.com " + Stamp + " \"http://example.com/\" \"-\" 200\n");
    const std::string Expected =
        Lines({Stamp + " \"http://www.example.com/from\" \"GET /p HTTP/1.1\" 200", Stamp + " \"-\" \"GET /q HTTP/1.1\" 200",
               Stamp + " \"http://example.com/\" \"-\" 200"});
    TResult R = Run({"--log-format", Format, "-r", "-m", "-d", "example.com", Path("in.log").string(),
                     Path("one.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 3, 1)) << R.Out;
    EXPECT_EQ(ReadFile(Path("one.log")), Expected);
    R = Run({"-e", "-m", "-r", "--log-format", Format, Path("in.log").string(), Path("each/{domain}.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Tree(Path("each")), (std::map<std::string, std::string>{{"example.com.log", Expected}}));
}

// Merging host-first logs whose hosts are IPv6 literals: the time stamp is
// the one after the host, under -p vhost and under a format, and the
// records interleave by it.
TEST_F(CliTest, MergeFindsTheTimeStampBehindAnIPv6Host)
{
    // The second is appended after a literal "0", so Second must be 0 to 9; Second 5 gives
    // "10:00:05".
    const auto Record = [](const std::string& Host, int Second, const std::string& Target) {
        return Host + " 192.0.2.1 - - [16/Dec/2026:10:00:0" + std::to_string(Second) + " +0100] \"GET " + Target +
               " HTTP/1.1\" 200 5 \"-\" \"UA\"";
    };
    WriteFile(Path("a.log"), Record("[2001:db8::1]:80", 1, "/a1") + "\n" + Record("example.com:80", 5, "/a5") + "\n");
    // Times alternate between the files (1 and 5 in a.log, 3 and 7 in b.log), so the merge has to
    // read every stamp; a host's colons taken for the time would break the order.
    WriteFile(Path("b.log"), Record("[2001:db8::2]:443", 3, "/b3") + "\n" + Record("[::1]:80", 7, "/b7") + "\n");
    const std::string Merged = Lines({Record("[2001:db8::1]:80", 1, "/a1"), Record("[2001:db8::2]:443", 3, "/b3"),
                                      Record("example.com:80", 5, "/a5"), Record("[::1]:80", 7, "/b7")});
    for (const std::vector<std::string>& Layout : {std::vector<std::string>{"-p", "vhost"},
                                                  std::vector<std::string>{"--log-format", "vhost_combined"},
                                                  std::vector<std::string>{"--log-format", "%v:%p %h %l %u %t \"%r\""}}) {
        SCOPED_TRACE(Layout.back());
        // -k keeps each host so the merged output equals the input records, and "-d *" takes every
        // domain.
        std::vector<std::string> Args = {"--merge", "-k", "-d", "*", Path("a.log").string(), Path("b.log").string(),
                                         "-"};
        // The layout options go in front of the shared arguments.
        Args.insert(Args.begin(), Layout.begin(), Layout.end());
        const TResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Out, Merged);
    }
}

// A pasted nginx line reads its escapes once, as nginx does: \\t is a
// backslash and a "t", \t a tab, as in the format given alone.
TEST_F(CliTest, PastedNginxLineReadsItsEscapesOnce)
{
    // In the file, "\t" between host and address is a real tab, while "\\t" is a backslash
    // followed by "t".
    WriteFile(Path("in.log"), "example.com\t192.0.2.1 \\t 200\nother.org\t192.0.2.2 \\t 404\n");
    // In C++ source "\\t" puts a backslash and "t" into the format, which must read as a tab, and
    // "\\\\t" puts two backslashes and "t", which must read as the literal backslash-t in the
    // file. The first spelling wraps the format in a log_format directive with a name, quotes and
    // a semicolon.
    for (const std::string& Format : {std::string("log_format t '$host\\t$remote_addr \\\\t $status';"),
                                      std::string("$host\\t$remote_addr \\\\t $status")}) {
        SCOPED_TRACE(Format);
        const TResult R = Run({"-q", "--log-format", Format, "-d", "example.com", Path("in.log").string(), "-"});
        ASSERT_EQ(R.Status, 0) << R.Err;
        // Only the example.com line is written, without its host column.
        EXPECT_EQ(R.Out, Lines({"192.0.2.1 \\t 200"}));
    }
}

// A client's text before the time item (a user name holding a stamp, with
// or without spaces) neither dates a record nor moves it in a merge: the
// time item is where the format puts it, under -p vhost as under formats
// with the host first or last.
TEST_F(CliTest, DatesAndMergeOrderComeFromTheTimeItem)
{
    struct TLayout {
        std::vector<std::string> Options;
        std::string Before, After; // the host column's text
    };
    // Two layouts put the host first with a port, one puts it last in quotes; Before and After
    // place that text around the same combined record.
    const TLayout Layouts[] = {
        {{"-p", "vhost"}, "example.com:80 ", ""},
        {{"--log-format", "vhost_combined"}, "example.com:80 ", ""},
        {{"--log-format", "combined_host_last"}, "", " \"example.com\""},
    };
    for (const TLayout& L : Layouts) {
        SCOPED_TRACE(L.Options.back());
        const auto Record = [&L](const std::string& User, int Day, const std::string& Target) {
            return L.Before + "192.0.2.1 - " + User + " [" + std::to_string(Day) + "/Dec/2026:10:00:00 +0100] \"GET " +
                   Target + " HTTP/1.1\" 200 5 \"-\" \"UA\"" + L.After;
        };
        // A17's user field holds a bracketed stamp without its closing bracket and with no spaces,
        // and A18's holds a complete stamp between spaces; read as the time, either would date the
        // record 1999.
        const std::string A17 = Record("[01/Jan/1999:00:00:00", 17, "/a17");
        const std::string A18 = Record("x [01/Jan/1999:00:00:00 +0000] y", 18, "/a18");
        const std::string B16 = Record("-", 16, "/b16"), B19 = Record("-", 19, "/b19");
        WriteFile(Path("a.log"), A17 + "\n" + A18 + "\n");
        WriteFile(Path("b.log"), B16 + "\n" + B19 + "\n");

        std::vector<std::string> Args = L.Options;
        Args.insert(Args.end(), {"-e", "-k", Path("a.log").string(), Path("dated/{domain}/{year}-{month}-{day}.log").string()});
        TResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        // Files named 2026-12-17 and 2026-12-18 show that each date comes from the real time item.
        EXPECT_EQ(Tree(Path("dated")), (std::map<std::string, std::string>{
                                           {"example.com/2026-12-17.log", Lines({A17})},
                                           {"example.com/2026-12-18.log", Lines({A18})}}));
        // The tree is cleared so the next layout's check sees only its own files.
        fs::remove_all(Path("dated"));

        Args = L.Options;
        Args.insert(Args.end(), {"--merge", "-k", "-d", "*", Path("a.log").string(), Path("b.log").string(), "-"});
        R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        // B16, A17, A18, B19 is the order of the real days; taking the 1999 stamps would move both
        // A records ahead of B16.
        EXPECT_EQ(R.Out, Lines({B16, A17, A18, B19}));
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
        // The folder is cleared before each run so the tree holds only what this format wrote.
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
