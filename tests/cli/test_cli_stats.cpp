// varnbrook-split --stats and --list: the table in its three forms against
// counts worked out by hand, read back by Python's csv and json; beside
// every kind of run without touching its outputs; its file written as the
// outputs are; bad input; several -d in one run; compressed and syslog
// input; beside --user and --link.
#include "CliFixture.h"
#include "RealCompressors.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

// Domains in three zones, a www. twin, sizes that are "-", too large for
// 64 bits (30 digits), and as large as 64 bits hold (twice: the sum needs
// more), an impossible date, a record of only a domain and one whose domain
// holds a NUL byte.
const std::string StatsLog =
    "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 example.com \"-\" \"UA\"\n"
    "1.1.1.2 - - [10/Oct/2024:05:55:35 -0600] \"GET /b HTTP/1.1\" 200 - www.example.com \"-\" \"UA\"\n"
    "1.1.1.3 - - [10/Oct/2024:13:55:38 +0200] \"GET /c HTTP/1.1\" 404 123456789012345678901234567890 other.org \"-\" \"UA\"\n"
    "1.1.1.4 - - [31/Feb/2024:13:55:38 +0200] \"GET /d HTTP/1.1\" 200 18446744073709551615 Other.ORG \"-\" \"UA\"\n"
    "1.1.1.5 - - [11/Oct/2024:00:30:00 +0530] \"GET /e HTTP/1.1\" 200 18446744073709551615 other.org \"-\" \"UA\"\n"
    "example.com\n"
    "1.1.1.6 - - [10/Oct/2024:13:55:39 +0200] \"GET /f HTTP/1.1\" 200 5 " + std::string("bad\0name", 8) +
    " \"-\" \"UA\"\n";

// The table of StatsLog with -m, worked out by hand: fields joined by "|",
// absent values empty.
const std::vector<std::string> StatsRows = {
    "other.org|3|36893488147419103230|1|2024-10-10T13:55:38+02:00|2024-10-11T00:30:00+05:30|42.9",
    "_unknown|2|5|1|2024-10-10T13:55:39+02:00|2024-10-10T13:55:39+02:00|28.6",
    "example.com|2|100|0|2024-10-10T05:55:35-06:00|2024-10-10T13:55:36+02:00|28.6",
    "total|7|36893488147419103335|2|2024-10-10T05:55:35-06:00|2024-10-11T00:30:00+05:30|100.0",
};

// Reads a CSV and a JSON table with Python's own parsers and prints their
// rows as StatsRows writes them, CSV first; fails when a number is not a
// JSON number or the CSV header is not the one expected.
const char* const ReadBack = R"(
import csv, json, sys
keys = ["domain", "records", "bytes", "unreadable", "first", "last", "share"]
with open(sys.argv[1], newline="") as f:
    rows = list(csv.reader(f))
assert rows[0] == [k.capitalize() for k in keys], rows[0]
for r in rows[1:]:
    print("|".join(r))
with open(sys.argv[2]) as f:
    doc = json.load(f)
def cell(v, number):
    if v is None:
        return ""
    assert isinstance(v, (int, float)) == number and not isinstance(v, bool), v
    return "%.1f" % v if isinstance(v, float) else str(v)
def line(o):
    return "|".join(cell(o[k], k not in ("domain", "first", "last")) for k in keys)
for o in doc["domains"]:
    print(line(o))
print(line(dict(doc["total"], domain="total")))
)";

class CliStatsTest : public CliTest {
protected:
    // The CSV's rows, then the JSON's, as Python reads them.
    std::vector<std::string> ReadTables(const fs::path& Csv, const fs::path& Json)
    {
        WriteFile(Path("readback.py"), ReadBack);
        const fs::path Out = Path("readback.out");
        const std::string Command = "python3 '" + Path("readback.py").string() + "' '" + Csv.string() + "' '" +
                                    Json.string() + "' > '" + Out.string() + "' 2>&1";
        EXPECT_EQ(std::system(Command.c_str()), 0) << ReadFile(Out);
        std::vector<std::string> Lines;
        std::istringstream In(ReadFile(Out));
        for (std::string Line; std::getline(In, Line);)
            Lines.push_back(Line);
        return Lines;
    }
};

TEST_F(CliStatsTest, TerminalCsvAndJsonTablesHoldTheCountsWorkedOutByHand)
{
    WriteFile(Path("access.log"), StatsLog);
    const std::string Gz = Gzip(Path("access.log")).string();

    // On standard output: columns, counts with separators, nothing else.
    TResult R = Run({"--list", "-m", Gz});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    EXPECT_EQ(R.Out,
              "Domain       Records                       Bytes  Unreadable  First                      Last       "
              "                 Share\n"
              "other.org          3  36,893,488,147,419,103,230           1  2024-10-10T13:55:38+02:00  "
              "2024-10-11T00:30:00+05:30   42.9%\n"
              "_unknown           2                           5           1  2024-10-10T13:55:39+02:00  "
              "2024-10-10T13:55:39+02:00   28.6%\n"
              "example.com        2                         100           0  2024-10-10T05:55:35-06:00  "
              "2024-10-10T13:55:36+02:00   28.6%\n"
              "total              7  36,893,488,147,419,103,335           2  2024-10-10T05:55:35-06:00  "
              "2024-10-11T00:30:00+05:30  100.0%\n");

    // In files: CSV and JSON by the name, the counters on standard output.
    R = Run({"--list", "-m", Gz, "--stats", Path("t.csv").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 7, 7, 0)) << R.Out;
    R = Run({"-q", "--list", "-m", "--stats", Path("t.json").string(), Path("access.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    std::vector<std::string> Both = StatsRows;
    Both.insert(Both.end(), StatsRows.begin(), StatsRows.end());
    EXPECT_EQ(ReadTables(Path("t.csv"), Path("t.json")), Both);
    EXPECT_EQ(ReadFile(Path("t.csv")).find('\n'), ReadFile(Path("t.csv")).find("\r\n") + 1); // CR LF

    // Without -m the twin has a row of its own; "-" and the columns of -e.
    R = Run({"--stats", "-", "-e", Path("access.log").string(), Path("each/{domain}.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_search(R.Out, std::regex("\nexample.com +1 +100 +0 +2024-10-10T13:55:36\\+02:00 "))) << R.Out;
    EXPECT_TRUE(std::regex_search(R.Out, std::regex("\nwww.example.com +1 +0 +0 +2024-10-10T05:55:35-06:00 "))) << R.Out;
    EXPECT_NE(R.Err.find("Written Files: 4"), std::string::npos) << R.Err; // the counters move aside
}

// The outputs of a run are the same, byte for byte, with or without
// --stats; its table is the table --list gives with the same options.
TEST_F(CliStatsTest, StatsBesideARunChangeNoByteOfItsOutputs)
{
    std::string Log;
    for (int I = 0; I < 3000; ++I)
        Log += "1.1.1." + std::to_string(I % 250) + " - - [10/Oct/2024:13:" + std::to_string(10 + I % 50) +
               ":36 +0200] \"GET http://www.d" + std::to_string(I % 7) + ".example/x HTTP/1.1\" 200 " +
               std::to_string(I) + (I % 3 ? " www.d" : " D") + std::to_string(I % 7) + ".example \"-\" \"UA\"\n";
    WriteFile(Path("a.log"), Log.substr(0, Log.size() / 2 + 37));
    WriteFile(Path("b.log"), Log.substr(Log.size() / 2 + 37));
    const std::string A = Path("a.log").string(), B = Path("b.log").string();
    const std::string Out = Path("out").string();
    const struct {
        const char* Name;
        std::vector<std::string> Args; // "OUT" is the output folder
    } Cases[] = {
        {"one domain", {"-m", "-r", "-d", "d1.example", A, B, "OUT/one.log"}},
        {"two domains, gzip", {"-d", "d1.example", "-d", "*d2.EXAMPLE", A, B, "OUT/two.log.gz"}},
        {"every domain", {"-e", "-m", "-r", A, B, "OUT/{domain}.log"}},
        {"every domain, gzip, merged", {"-e", "--merge", A, B, "OUT/{domain}/{day}.log.gz"}},
        {"every domain, at most three", {"-e", "-m", "--max-files", "3", A, B, "OUT/{domain}.log"}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::map<std::string, std::string> Trees[2];
        std::string Counters[2];
        for (const bool Stats : {false, true}) {
            fs::remove_all(Out);
            fs::create_directory(Out);
            std::vector<std::string> Args;
            for (const std::string& Arg : C.Args)
                Args.push_back(Arg.starts_with("OUT/") ? Out + Arg.substr(3) : Arg);
            if (Stats)
                Args.insert(Args.begin(), {"--stats", Path("stats.csv").string(), "-f"});
            const TResult R = Run(Args);
            ASSERT_EQ(R.Status, 0) << R.Err;
            Trees[Stats] = Tree(Out);
            Counters[Stats] = std::regex_replace(R.Out, std::regex("Time: \\d+ ms"), "");
        }
        EXPECT_TRUE(Trees[0] == Trees[1]);
        EXPECT_EQ(Counters[0], Counters[1]);

        // An every-domain run's table is the one --list gives.
        if (C.Args[0] != "-e")
            continue;
        std::vector<std::string> Args = {"--list", "--stats", Path("list.csv").string(), "-f"};
        for (const std::string& Arg : C.Args)
            if (!Arg.starts_with("OUT/") && Arg != "-e" && Arg != "-r")
                Args.push_back(Arg);
        ASSERT_EQ(Run(Args).Status, 0);
        EXPECT_EQ(ReadFile(Path("stats.csv")), ReadFile(Path("list.csv")));
        if (std::string(C.Name) == "every domain, at most three") { // the rows are the files
            std::set<std::string> Files, Rows;
            for (const auto& [Name, Content] : Trees[1])
                Files.insert(Name.substr(0, Name.size() - 4));
            std::istringstream Csv(ReadFile(Path("stats.csv")));
            std::string Line;
            for (std::getline(Csv, Line); std::getline(Csv, Line);)
                if (!Line.starts_with("total,"))
                    Rows.insert(Line.substr(0, Line.find(',')));
            EXPECT_EQ(Rows, Files);
            EXPECT_EQ(Rows.size(), 4u);
        }
    }
}

TEST_F(CliStatsTest, TheTableIsWrittenAsTheOutputsAre)
{
    WriteFile(Path("access.log"), StatsLog);
    const std::string Log = Path("access.log").string(), Stats = Path("stats.csv").string();
    const std::string Out = Path("out.log").string();
    WriteFile(Stats, "old table\n");

    // An existing table needs -f; nothing is written without it.
    TResult R = Run({"--stats", Stats, "-d", "example.com", Log, Out});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: File " + Stats + " already exists. Use --append to add to it or --force to replace it.\n");
    EXPECT_FALSE(fs::exists(Out));
    // A run that fails leaves it as it was: here the output's folder is a file.
    R = Run({"-f", "--stats", Stats, "-e", Log, Path("access.log/{domain}.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(ReadFile(Stats), "old table\n");
    std::set<std::string> Left;
    for (const auto& Entry : fs::directory_iterator(FDir))
        Left.insert(Entry.path().filename().string());
    EXPECT_EQ(Left, (std::set<std::string>{".stderr", ".stdout", "access.log", "stats.csv"})) << "no temporary file";
    // Nor may it replace an input.
    R = Run({"-f", "--list", "--stats", Log, Log});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Input and output are the same file.\n");
    EXPECT_EQ(ReadFile(Log), StatsLog);

    // -f replaces it, -a adds rows without a second header.
    ASSERT_EQ(Run({"-q", "-f", "-m", "--stats", Stats, "-d", "other.org", Log, Out}).Status, 0);
    const std::string Table = "Domain,Records,Bytes,Unreadable,First,Last,Share\r\n"
                              "other.org,3,36893488147419103230,1,2024-10-10T13:55:38+02:00,2024-10-11T00:30:00+05:30,100.0\r\n"
                              "total,3,36893488147419103230,1,2024-10-10T13:55:38+02:00,2024-10-11T00:30:00+05:30,100.0\r\n";
    EXPECT_EQ(ReadFile(Stats), Table);
    ASSERT_EQ(Run({"-q", "-a", "-m", "--stats", Stats, "-d", "other.org", Log, Out}).Status, 0);
    EXPECT_EQ(ReadFile(Stats), Table + Table.substr(Table.find("\r\n") + 2));
    fs::remove(Stats);
    ASSERT_EQ(Run({"-q", "-a", "-m", "--stats", Stats, "-d", "other.org", Log, Out}).Status, 0);
    EXPECT_EQ(ReadFile(Stats), Table);
}

TEST_F(CliStatsTest, UsageErrors)
{
    WriteFile(Path("access.log"), StatsLog);
    const std::string Log = Path("access.log").string(), Out = Path("out.log").string();
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } Cases[] = {
        {{"--list", "-e", Log, Path("{domain}.log").string()}, "--list writes no files; it excludes --each-domain"},
        {{"--list", "--live", Log}, "--list and --live exclude each other"},
        {{"--list", "--link", Path("{domain}.cur").string(), Log}, "--list writes no files; it excludes --link"},
        {{"--stats", "s.csv", "--live", "-d", "x", Log, Out}, "--stats and --live exclude each other"},
        {{"--stats", "-", "-d", "x", Log, "-"}, "--stats - and OUTPUT - cannot both write standard output"},
        {{"--stats", "s.json", "-a", "-d", "x", Log, Out}, "--append adds rows to a CSV table only, not to s.json"},
        {{"--stats", Out, "-d", "x", Log, Out}, "--stats must name another file than OUTPUT"},
        {{"--stats", "", "-d", "x", Log, Out}, "--stats needs a FILE name, or - for standard output"},
        {{"--stats", "a.csv", "--stats", "b.csv", "-d", "x", Log, Out}, "--stats: At Most 1 required but received 2"},
        // A name that promises gzip gets no plain text.
        {{"--list", "--stats", "t.csv.gz", Log}, "--stats writes a plain table, not t.csv.gz; compress it afterwards"},
        {{"--list", "--stats", "t.csv.zst", Log}, "--stats writes a plain table, not t.csv.zst; compress it afterwards"},
        {{"--list", "--stats", "t.json.xz", Log}, "--stats writes a plain table, not t.json.xz; compress it afterwards"},
    };
    for (const auto& C : Cases) {
        const TResult R = Run(C.Args);
        EXPECT_EQ(R.Status, 2) << C.Message;
        EXPECT_EQ(R.Err.substr(0, R.Err.find('\n')), "varnbrook-split: " + C.Message) << R.Err;
        EXPECT_FALSE(fs::exists(Out));
    }
}

// The table never takes the place of an output, whatever name leads to it:
// the run fails before anything is written and every file stays as it was.
TEST_F(CliStatsTest, TheTableNeverReplacesAnOutput)
{
    WriteFile(Path("access.log"), StatsLog);
    fs::create_directory(Path("sub"));
    const std::string Log = Path("access.log").string(), Out = Path("out.log").string();
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Named; // the output the message names
        bool StdoutIsTable = false;
    } Cases[] = {
        {"./ before the name", {"-d", "other.org", "--stats", FDir.string() + "/./out.log", Log, Out}, Out},
        {"through another folder", {"-d", "other.org", "--stats", Path("sub/../out.log").string(), Log, Out}, Out},
        {"a hard link", {"-d", "other.org", "--stats", Path("hard.log").string(), Log, Out}, Out},
        {"a symbolic link", {"-d", "other.org", "--stats", Path("soft.log").string(), Log, Out}, Out},
        {"an output of -e", {"-e", "--stats", Path("example.com.log").string(), Log, Path("{domain}.log").string()},
         Path("example.com.log").string()},
        {"standard output", {"-d", "other.org", "--stats", Path("stdout.csv").string(), Log, "-"}, "standard output",
         true},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Out, "old output\n");
        WriteFile(Path("example.com.log"), "old output\n");
        WriteFile(Path("stdout.csv"), "");
        fs::remove(Path("hard.log"));
        fs::remove(Path("soft.log"));
        fs::create_hard_link(Out, Path("hard.log"));
        fs::create_symlink(Out, Path("soft.log"));
        TInvocation Call = Plain(C.Args);
        Call.Args.insert(Call.Args.begin(), "-f");
        if (C.StdoutIsTable)
            Call.StdoutAppend = Path("stdout.csv");
        const TResult R = Run(Call);
        EXPECT_EQ(R.Status, 1);
        EXPECT_EQ(R.Err, "varnbrook-split: The table and an output are the same file: " + C.Named + "\n");
        EXPECT_EQ(ReadFile(Out), "old output\n");
        EXPECT_EQ(ReadFile(Path("example.com.log")), "old output\n");
        EXPECT_EQ(ReadFile(Path("stdout.csv")), "");
        std::set<std::string> Left;
        for (const auto& Entry : fs::directory_iterator(FDir))
            Left.insert(Entry.path().filename().string());
        EXPECT_EQ(Left, (std::set<std::string>{".stderr", ".stdout", "access.log", "example.com.log", "hard.log",
                                               "out.log", "soft.log", "stdout.csv", "sub"}));
    }
    // Beside the output, in the same folder, it is written.
    ASSERT_EQ(Run({"-q", "-f", "-d", "other.org", "--stats", Path("sub/../table.csv").string(), Log, Out}).Status, 0);
    EXPECT_EQ(ReadFile(Path("table.csv")).substr(0, 7), "Domain,");
    EXPECT_EQ(ReadFile(Out).substr(0, 8), "1.1.1.3 ");
}

// -p none reads no domain: every record is "_unknown", and the bytes are
// not known, whatever the records look like.
TEST_F(CliStatsTest, WithoutALayoutEveryRecordIsUnknown)
{
    WriteFile(Path("access.log"), StatsLog);
    const std::string Log = Path("access.log").string();
    const std::string Unknown = "_unknown,7,,,2024-10-10T05:55:35-06:00,2024-10-11T00:30:00+05:30,100.0\r\n";
    const std::string Total = "total,7,,,2024-10-10T05:55:35-06:00,2024-10-11T00:30:00+05:30,100.0\r\n";
    for (const auto& Args : {std::vector<std::string>{"--list", "-p", "none", Log},
                             std::vector<std::string>{"-p", "none", Log, Path("out.log").string()},
                             std::vector<std::string>{"-p", "none", "-r", "-d", "example.com", Log,
                                                      Path("out.log").string()}}) {
        std::vector<std::string> Call = {"-q", "-f", "--stats", Path("t.csv").string()};
        Call.insert(Call.end(), Args.begin(), Args.end());
        const TResult R = Run(Call);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(ReadFile(Path("t.csv")), "Domain,Records,Bytes,Unreadable,First,Last,Share\r\n" + Unknown + Total);
    }
}

// Host names that are no file names (quotes, commas, control and non-UTF-8
// bytes, a terminal's escape sequence) are "_unknown": the CSV and the
// JSON read back, and the terminal gets no control byte.
TEST_F(CliStatsTest, HostileHostNamesLeaveEveryFormReadable)
{
    std::string Log;
    for (const std::string Host : {"a\"b.example", "a,b.example", "a\x01" "b.example", "\xff\xfe.example",
                                   "\x1b[31mred", "ok.example", "\xc3\xa4.example", "a\\b.example"})
        Log += "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET / HTTP/1.1\" 200 1 " + Host + " \"-\" \"UA\"\n";
    WriteFile(Path("access.log"), Log);
    const std::string In = Path("access.log").string();
    ASSERT_EQ(Run({"-q", "--list", "--stats", Path("t.csv").string(), In}).Status, 0);
    ASSERT_EQ(Run({"-q", "--list", "--stats", Path("t.json").string(), In}).Status, 0);
    const std::string Row = "|0|2024-10-10T13:55:36+02:00|2024-10-10T13:55:36+02:00|";
    const std::vector<std::string> Rows = {"_unknown|7|7" + Row + "87.5", "ok.example|1|1" + Row + "12.5",
                                           "total|8|8" + Row + "100.0"};
    std::vector<std::string> Both = Rows;
    Both.insert(Both.end(), Rows.begin(), Rows.end());
    EXPECT_EQ(ReadTables(Path("t.csv"), Path("t.json")), Both);
    const TResult R = Run({"--list", In});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(std::count_if(R.Out.begin(), R.Out.end(),
                            [](char C) { return (static_cast<unsigned char>(C) < 0x20 && C != '\n') ||
                                                static_cast<unsigned char>(C) >= 0x7F; }),
              0)
        << R.Out;
}

// A table that cannot be printed fails with the reason.
TEST_F(CliStatsTest, AFullStandardOutputFailsTheList)
{
    WriteFile(Path("access.log"), StatsLog);
    TInvocation Call = Plain({"--list", Path("access.log").string()});
    Call.StdoutAppend = "/dev/full";
    const TResult R = Run(Call);
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Stream write error: standard output: No space left on device\n");
}

// Each bad record gets a row of its own or the "_unknown" row, and host
// names without end get no more rows than --max-files allows.
TEST_F(CliStatsTest, AMillionHostNamesGiveNoMoreRowsThanMaxFiles)
{
    std::string Log;
    Log.reserve(21'000'000);
    char Line[32];
    for (int I = 0; I < 1'000'000; ++I)
        Log.append(Line, static_cast<std::size_t>(std::snprintf(Line, sizeof Line, "h%06d.example 512\n", I)));
    WriteFile(Path("hosts.log"), Log);
    Log.clear();
    const TResult R = Run({"--list", "--max-files", "1000", "--log-format", "%v %b", "--stats",
                           Path("hosts.csv").string(), Path("hosts.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "varnbrook-split: More than 1000 domains: the records of further domains go to _unknown\n");
    const std::string Table = ReadFile(Path("hosts.csv"));
    EXPECT_EQ(std::count(Table.begin(), Table.end(), '\n'), 1 + 1001 + 1);
    EXPECT_NE(Table.find("\r\n_unknown,999000,511488000,0,,,99.9\r\n"), std::string::npos);
    EXPECT_NE(Table.find("\r\nh000999.example,1,512,0,,,0.0\r\n"), std::string::npos);
    EXPECT_EQ(Table.find("h001000.example"), std::string::npos);
    EXPECT_TRUE(Table.ends_with("\r\ntotal,1000000,512000000,0,,,100.0\r\n")) << Table.substr(Table.size() - 200);
}

// Several -d: any of the patterns keeps a record, in every mode.
TEST_F(CliStatsTest, SeveralDomainsInOneRun)
{
    const std::string Log =
        "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET http://www.a.de/1 HTTP/1.1\" 200 1 www.a.de \"-\" \"UA\"\n"
        "1.1.1.1 - - [10/Oct/2024:13:55:37 +0200] \"GET http://b.org/2 HTTP/1.1\" 200 2 b.org \"-\" \"UA\"\n"
        "1.1.1.1 - - [10/Oct/2024:13:55:38 +0200] \"GET /3 HTTP/1.1\" 200 3 c.com \"-\" \"UA\"\n"
        "1.1.1.1 - - [10/Oct/2024:13:55:39 +0200] \"GET /4 HTTP/1.1\" 200 4 d.de \"-\" \"UA\"\n";
    WriteFile(Path("access.log"), Log);
    const std::string In = Path("access.log").string();
    const auto Record = [&Log](int N) {
        std::size_t At = 0;
        for (int I = 1; I < N; ++I)
            At = Log.find('\n', At) + 1;
        return Log.substr(At, Log.find('\n', At) - At);
    };
    const auto NoColumn = [&](int N, const std::string& Field) {
        std::string R = Record(N);
        return R.erase(R.find(" " + Field + " "), Field.size() + 1);
    };

    // One output: both domains, in the order of the log; -r strips each.
    TResult R = Run({"-m", "-d", "a.de", "-d", "b.org", In, Path("two.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 4, 2, 0)) << R.Out;
    EXPECT_EQ(ReadFile(Path("two.log")), Lines({NoColumn(1, "www.a.de"), NoColumn(2, "b.org")}));
    R = Run({"-f", "-m", "-r", "-d", "a.de", "-d", "b.org", In, Path("two.log").string()});
    EXPECT_TRUE(MatchesCounters(R.Out, 4, 2, 2)) << R.Out;
    EXPECT_EQ(ReadFile(Path("two.log")),
              "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /1 HTTP/1.1\" 200 1 \"-\" \"UA\"\r\n"
              "1.1.1.1 - - [10/Oct/2024:13:55:37 +0200] \"GET /2 HTTP/1.1\" 200 2 \"-\" \"UA\"\r\n");

    // Every domain, merged, only those that match get files.
    R = Run({"-e", "-m", "--merge", "-d", "*.de", "-d", "c.com", In, Path("each/{domain}.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Tree(Path("each")), (std::map<std::string, std::string>{{"a.de.log", Lines({NoColumn(1, "www.a.de")})},
                                                                        {"c.com.log", Lines({NoColumn(3, "c.com")})},
                                                                        {"d.de.log", Lines({NoColumn(4, "d.de")})}}));

    // The list of only those domains.
    R = Run({"--list", "-d", "*.de", "-d", "b.org", In});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out.substr(0, 6), "Domain");
    std::set<std::string> Names;
    std::istringstream Table(R.Out);
    std::string Line;
    for (std::getline(Table, Line); std::getline(Table, Line);)
        Names.insert(Line.substr(0, Line.find(' ')));
    EXPECT_EQ(Names, (std::set<std::string>{"www.a.de", "b.org", "d.de", "total"}));
}

// Every compressed kind, by name and through standard input, merged with
// the others beside zstd outputs, and beside a one-domain run: the table of
// the plain log.
TEST_F(CliStatsTest, EveryCompressedKindGivesThePlainLogsTable)
{
    const std::string Log = RealCompressors::LogLines(1 << 20, 7);
    WriteFile(Path("in.log"), Log);
    ASSERT_EQ(Run({"-q", "--list", "-m", "--stats", Path("plain.csv").string(), Path("in.log").string()}).Status, 0);
    const std::string Plain = ReadFile(Path("plain.csv"));
    ASSERT_EQ(std::count(Plain.begin(), Plain.end(), '\n'), 1 + 5 + 1) << Plain; // five sites, the total
    const auto& Kinds = RealCompressors::Kinds;
    const std::string Table = Path("t.csv").string();
    std::vector<std::string> Merged = {"-q", "-f", "--merge", "-e", "--zstd", "-m", "--stats", Table};
    for (std::size_t I = 0; I < std::size(Kinds); ++I) {
        SCOPED_TRACE(Kinds[I].Extension);
        const std::string Packed = Path(std::string("in.log") + Kinds[I].Extension).string();
        WriteFile(Packed, RealCompressors::Filter(Kinds[I].Command, Log));
        ASSERT_EQ(Run({"-q", "-f", "--list", "-m", "--stats", Table, Packed}).Status, 0);
        EXPECT_TRUE(ReadFile(Table) == Plain);
        ASSERT_EQ(Run(Redirected({"-q", "-f", "--list", "-m", "--stats", Table, "-"}, Packed)).Status, 0);
        EXPECT_TRUE(ReadFile(Table) == Plain) << "standard input";
        ASSERT_EQ(Run({"-q", "-f", "-m", "-d", "*.example", "--stats", Table, Packed, Path("one.log").string()}).Status, 0);
        EXPECT_TRUE(ReadFile(Table) == Plain) << "one domain";

        // A quarter of the records, in this kind.
        Merged.push_back(Path("part" + std::to_string(I) + Kinds[I].Extension).string());
        WriteFile(Merged.back(), RealCompressors::Filter(Kinds[I].Command, RealCompressors::LinesInTurn(Log, 4, I)));
    }
    Merged.push_back(Path("each/{domain}.log.zst").string());
    ASSERT_EQ(Run(Merged).Status, 0);
    EXPECT_TRUE(ReadFile(Table) == Plain) << "merged";
    EXPECT_EQ(Tree(Path("each")).size(), 5u);
}

// Syslog input: a record is the message, its stamp the record's own (not
// the header's); a line that is not syslog is a record of "_unknown" where
// -e would write it there, and no record of a one-domain run.
TEST_F(CliStatsTest, SyslogInputCountsTheMessages)
{
    const std::string Rec = " 1.1.1.1 - - [";
    const std::vector<std::string> Lines = {
        "<190>Dec 17 07:00:00 web1 nginx: a.example:80" + Rec + "17/Dec/2026:07:00:01 +0100] \"GET /1 HTTP/1.1\" 200 10 \"-\" \"UA\"",
        "Dec 17 07:00:02 WEB2 nginx[7]: b.example:80" + Rec + "17/Dec/2026:08:30:00 +0100] \"GET /2 HTTP/1.1\" 200 20 \"-\" \"UA\"",
        "2026-12-17T07:00:03.5+01:00 web2 apache www.a.example:443" + Rec +
            "17/Dec/2026:09:00:00 +0200] \"GET /3 HTTP/1.1\" 200 - \"-\" \"UA\"",
        "<13>1 2026-12-17T07:00:04Z web1 apache - - - a.example:80" + Rec +
            "16/Dec/2026:23:59:59 -0800] \"GET /4 HTTP/1.1\" 200 30 \"-\" \"UA\"",
        "<190>Dec 17 07:00:05 web1 nginx:", // a header alone: no record
        "a.example:80" + Rec + "17/Dec/2026:07:00:06 +0100] \"GET /6 HTTP/1.1\" 200 40 \"-\" \"UA\"", // not syslog
    };
    std::string Text[2];
    for (std::size_t I = 0; I < Lines.size(); ++I)
        Text[I % 2] += Lines[I] + "\n";
    WriteFile(Path("a.log"), Text[0]);
    WriteFile(Path("b.log"), Text[1]);
    const std::string A = Path("a.log").string(), B = Path("b.log").string();
    const std::string Header = "Domain,Records,Bytes,Unreadable,First,Last,Share\r\n";
    const std::string RowA = "a.example,3,40,0,2026-12-17T07:00:01+01:00,2026-12-16T23:59:59-08:00,";
    const std::string Every = Header + RowA + "60.0\r\n" +
                              "_unknown,1,0,1,2026-12-17T07:00:06+01:00,2026-12-17T07:00:06+01:00,20.0\r\n"
                              "b.example,1,20,0,2026-12-17T08:30:00+01:00,2026-12-17T08:30:00+01:00,20.0\r\n"
                              "total,5,60,1,2026-12-17T07:00:01+01:00,2026-12-16T23:59:59-08:00,100.0\r\n";
    const std::string Table = Path("t.csv").string();
    const struct {
        const char* Name;
        std::vector<std::string> Args;
        std::string Expected;
    } Cases[] = {
        {"list", {"--list", A, B}, Every},
        {"list, merged", {"--list", "--merge", A, B}, Every},
        {"every domain and server", {"-e", A, B, Path("each/{domain}/{server}.log").string()}, Every},
        {"one domain",
         {"-d", "a.example", A, B, Path("a.log.out").string()},
         Header + RowA + "100.0\r\n" + "total" + RowA.substr(RowA.find(',')) + "100.0\r\n"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<std::string> Args = {"-f", "--syslog", "-p", "vhost", "-m", "--stats", Table};
        Args.insert(Args.end(), C.Args.begin(), C.Args.end());
        const TResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_NE(R.Out.find("Not Syslog Records: 1\n"), std::string::npos) << R.Out;
        EXPECT_EQ(ReadFile(Table), C.Expected);
    }
}

// Under --user the table's file is made once root's rights are given up,
// as the outputs are; --link's links and the table stand side by side.
TEST_F(CliStatsTest, TheTableBesideUserAndLink)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test gives up root's rights and must run as root, as CI runs it";
    fs::permissions(FDir, fs::perms(0755)); // nobody finds its way in
    WriteFile(Path("access.log"), StatsLog);
    fs::permissions(Path("access.log"), fs::perms(0600)); // only root reads it
    fs::create_directory(Path("out"));
    ASSERT_EQ(::chown(Path("out").c_str(), 65534, 65534), 0);
    const std::string Log = Path("access.log").string();
    const auto Owner = [](const fs::path& Name) {
        struct stat St {};
        return ::lstat(Name.c_str(), &St) == 0 ? St.st_uid : ~0u;
    };

    TResult R = Run({"-q", "--user", "nobody", "--list", "-m", "--stats", Path("out/t.csv").string(), Log});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Owner(Path("out/t.csv")), 65534u);
    R = Run({"-q", "--user", "nobody", "-m", "-e", "--link", Path("out/{domain}.cur").string(), "--stats",
             Path("out/t.json").string(), Log, Path("out/each/{domain}.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(Owner(Path("out/t.json")), 65534u);
    EXPECT_EQ(Owner(Path("out/example.com.cur")), 65534u);
    EXPECT_EQ(fs::read_symlink(Path("out/example.com.cur")), Path("out/each/example.com.log"));
    std::vector<std::string> Both = StatsRows;
    Both.insert(Both.end(), StatsRows.begin(), StatsRows.end());
    EXPECT_EQ(ReadTables(Path("out/t.csv"), Path("out/t.json")), Both);

    // A folder only root may write: the run fails, and makes nothing there.
    fs::create_directory(Path("root"));
    R = Run({"--user", "nobody", "--list", "--stats", Path("root/t.csv").string(), Log});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Cannot create file \"" + Path("root/t.csv").string() + "\". Permission denied.\n");
    EXPECT_TRUE(fs::is_empty(Path("root")));
}

} // namespace
