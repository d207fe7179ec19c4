// varnbrook-split as users meet it: the real program, spawned with real
// files, pipes and a pseudo-terminal; gzip files come from the real gzip.
#include "CliFixture.h"

#include <pty.h>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------------------
// Each option on one small log.

struct TOptionCase {
    // Both shared logs hold three records, so the analysed count is always 3 and only Found and
    // Removed vary per case.
    const char* Name;
    // Points at Log1und1 or LogHosteurope, whose lifetime covers the whole test.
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
        // Every case writes to the same out.log; without removing it, the next run would stop with
        // the "already exists" failure.
        fs::remove(Out);
        std::vector<std::string> Args = Case.Args;
        Args.push_back(In.string());
        Args.push_back(Out.string());
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(R.Err, "");
        // Counters go to standard output because the records go to a file.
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
    EXPECT_EQ(R.Err, "varnbrook-split: File " + Out.string() +
                         " already exists. Use --append to add to it or --force to replace it.\n");
    // A refused run must not have opened the existing file for writing; the content is checked
    // unchanged.
    EXPECT_EQ(ReadFile(Out), "precious");

    // Also when the records would go there from standard input.
    R = Run(Piped({"-d", "example.com", "-", Out.string()}, Log1und1));
    // Standard input as the source does not bypass the existence check.
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(ReadFile(Out), "precious");

    R = Run({"--force", "-d", "example.com", In.string(), Out.string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Out), Lines({A + Tail}));

    // Only regular files are protected: a device such as /dev/null takes
    // the records without --force.
    R = Run({"-d", "example.com", In.string(), "/dev/null"});
    // /dev/null already exists but is not a regular file, so no --force is needed and the run
    // reports normal counters.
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
    // Both cases share out.log, which must not exist after either failure: one fails on its input,
    // the other cannot create its output.
    const std::string Missing = Path("missing.log").string(), Out = Path("out.log").string();
    const std::vector<TCase> Cases = {
        {"missing input", {"-d", "example.com", Missing, Out},
         "varnbrook-split: Cannot open file \"" + Missing + "\". No such file or directory.\n", false},
        {"output in a missing folder", {"-d", "example.com", Path("in.log").string(), Path("no/such/out.log").string()},
         "varnbrook-split: Cannot create file \"" + Path("no/such/out.log").string() + "\". No such file or directory.\n",
         false},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        // Removed before each case, so the exists check reflects only this run.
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
    // link.log and access.log are different names for one file, so the check has to compare the
    // files themselves, not their names.
    fs::create_symlink(Log, Path("link.log"));

    // By name, also through a link, even with --force.
    TResult R = Run({"-f", "-d", "example.com", Log.string(), Path("link.log").string()});
    EXPECT_EQ(R.Status, 1);
    // Only the prefix is checked here; the exact message for this case is left open.
    EXPECT_TRUE(R.Err.starts_with("varnbrook-split: ")) << R.Err;
    EXPECT_EQ(ReadFile(Log), Log1und1);

    // Standard input redirected from the log that is named as output.
    R = Run(Redirected({"-f", "-d", "example.com", "-", Path("link.log").string()}, Log));
    // Input comes from "-" and is detected as the same file through the redirected descriptor.
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Input and output are the same file.\n");
    EXPECT_EQ(ReadFile(Log), Log1und1);

    // Standard output appended to the log that is read.
    TInvocation Append = Plain({"-d", "example.com", Log.string(), "-"});
    // Output is named "-" but its descriptor is the input log opened for append, so this too can
    // only be caught by comparing the open files.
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
    // Cases in order: no arguments; one name; no output; -a with -f; an unknown option; an unknown
    // provider; -d without a value; no domain; -r under provider none without a domain.
    const std::vector<std::vector<std::string>> Cases = {
        {},
        {In},
        {"-d", "example.com", In},
        {"-a", "-f", "-d", "example.com", In, Out}, // append or replace, not both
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
        // Each usage error prints the usage text, which contains this synopsis.
        EXPECT_NE(R.Err.find("INPUT... OUTPUT"), std::string::npos) << R.Err;
        // Output must not be created, showing that the arguments are checked before any file is
        // opened.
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
    // Version output is exactly one line: the program name, then digits and dots.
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
    // With records on standard output, the counters move to standard error so they do not mix into
    // the data.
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

    // Both sides are "-": records on standard output, counters on standard error, as in the test
    // above.
    R = Run(Redirected({"-p", "none", "-", "-"}, Path("in.log")));
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, Lines({A + " example.com" + Tail, B + " www.example.com" + Tail, C + " other.org" + Tail}));
    EXPECT_TRUE(MatchesCounters(R.Err, 3, 3, 0)) << R.Err;

    // An empty pipe is an empty log.
    R = Run(Piped({"-p", "none", "-", "-"}, ""));
    // An empty input is not an error: zero records, an empty output and a zero count.
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(MatchesCounters(R.Err, 0, 0, 0)) << R.Err;
}

// ---------------------------------------------------------------------------
// Gzip, made and read by the real gzip program.

TEST_F(CliTest, GzipInputIsChosenByItsFirstBytes)
{
    WriteFile(Path("access.log"), Log1und1);
    // Gzip leaves access.log next to access.log.gz.
    const fs::path Gz = Gzip(Path("access.log"));
    TResult R = Run({"-d", "example.com", Gz.string(), Path("out.log").string()});
    EXPECT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
    EXPECT_EQ(ReadFile(Path("out.log")), Lines({A + Tail}));

    // A name that says nothing (".GZ" neither) leaves it to the bytes.
    const std::string All = Lines({A + " example.com" + Tail, B + " www.example.com" + Tail, C + " other.org" + Tail});
    // Neither name ends in a lowercase .gz, so only the leading magic bytes can make the program
    // decompress these copies.
    for (const char* Name : {"access.GZ", "access.bin"}) {
        fs::copy_file(Gz, Path(Name));
        R = Run({"-p", "none", Path(Name).string(), Path(std::string(Name) + ".out").string()});
        EXPECT_EQ(R.Status, 0) << R.Err;
        EXPECT_EQ(ReadFile(Path(std::string(Name) + ".out")), All) << Name;
    }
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
    // Compression is chosen either by an output name ending in lowercase .gz or by -z or
    // --compress; the upper-case .GZ name must give plain text.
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
        // Compressed outputs are checked through the real gzip, plain ones byte for byte; both
        // must equal one filtered record.
        EXPECT_EQ(Case.Gzipped ? Gunzip(Path(Case.Output)) : Written, Expected);
    }

    // Compressed records on standard output.
    const TResult R = Run({"-z", "-d", "example.com", Path("in.log").string(), "-"});
    EXPECT_EQ(R.Status, 0) << R.Err;
    // Gunzip reads from a path, so the captured standard output is first written to a file.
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
    // The uncompressed records on standard output serve as the reference for every level.
    const TResult Reference = Run({"-d", "example.com", Path("in.log").string(), "-"});
    ASSERT_EQ(Reference.Status, 0) << Reference.Err;
    const struct {
        std::vector<std::string> Level;
        char Xfl;
    } Cases[] = {{{"-1"}, '\x04'}, {{"-9"}, '\x02'}, {{"--level", "1"}, '\x04'}, {{"--level", "9"}, '\x02'}};
    for (const auto& Case : Cases) {
        SCOPED_TRACE(::testing::PrintToString(Case.Level));
        std::vector<std::string> Args = Case.Level;
        // -f is needed because each case writes the same out.log.gz again.
        for (const std::string& Arg : {std::string("-d"), std::string("example.com"), Path("in.log").string(),
                                       Path("out.log.gz").string(), std::string("-f")})
            Args.push_back(Arg);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 0) << R.Err;
        const std::string Written = ReadFile(Path("out.log.gz"));
        // A gzip header is 10 bytes, so offset 8, its extra-flags byte, must exist before it is
        // read.
        ASSERT_GT(Written.size(), 10u);
        EXPECT_EQ(Written[8], Case.Xfl);
        // EXPECT_TRUE on the comparison keeps a failure from printing both large strings.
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
        // An invalid level is rejected before the output file is created.
        EXPECT_FALSE(fs::exists(Path("bad.log.gz")));
    }
}

TEST_F(CliTest, StandardInputIsReadAsGzipWhenItBeginsWithTheGzipMagic)
{
    WriteFile(Path("access.log"), Log1und1);
    const std::string Compressed = ReadFile(Gzip(Path("access.log")));

    // The magic bytes alone make standard input be read as gzip, whether fed through a pipe or,
    // below, redirected from a file.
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
    // A fixed seed with a linear congruential step, wrapping modulo 2^32, gives the same
    // pseudo-random lines on every run.
    unsigned Seed = 7;
    for (int I = 0; I < 40000; ++I) {
        Seed = Seed * 1103515245u + 12345u;
        // Only lines whose seed is divisible by 5 carry example.com, so the filter keeps a
        // scattered subset across both parts.
        const std::string Domain = Seed % 5 == 0 ? "example.com" : "d" + std::to_string(Seed % 97) + ".net";
        std::string Line = "10.0." + std::to_string(Seed % 251) + ".1 - - [10/Oct/2024:13:55:36 +0200] \"GET /p" +
                           std::to_string(Seed) + " HTTP/1.1\" 200 " + std::to_string(Seed % 100000) + " " + Domain +
                           " \"-\" \"UA " + std::to_string(Seed >> 7) + "\"\n";
        (I < 25000 ? Part1 : Part2) += Line;
    }
    WriteFile(Path("p1.log"), Part1);
    WriteFile(Path("p2.log"), Part2);
    WriteFile(Path("whole.log"), Part1 + Part2);
    // Concatenated gzip members form one valid gzip stream, and the program must read on past the
    // end of the first member.
    const std::string Compressed = ReadFile(Gzip(Path("p1.log"))) + ReadFile(Gzip(Path("p2.log")));
    ASSERT_GT(Compressed.size(), 600000u);

    // The same records uncompressed, from a file, give the expected output and counters.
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
    // A gzip member ends with its CRC-32 and then the uncompressed size, 4 bytes each, so size - 8
    // is the first CRC byte; flipping bits there leaves the data intact but the checksum wrong.
    BadCrc[BadCrc.size() - 8] = static_cast<char>(BadCrc[BadCrc.size() - 8] ^ 0x55);
    WriteFile(Path("badcrc.gz"), BadCrc);
    // Plain text under a .gz name: the program reports that no gzip stream is there, because
    // content is decided by the bytes and not by the name.
    WriteFile(Path("plain.gz"), Log1und1);

    // The message names the input, also when it is the only one.
    TResult R = Run({"-d", "example.com", Path("badcrc.gz").string(), Path("out1.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Out, "");
    EXPECT_EQ(R.Err, "varnbrook-split: " + Path("badcrc.gz").string() + ": checksum error\n");

    R = Run(Piped({"-d", "example.com", "-", Path("out2.log").string()}, BadCrc));
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: standard input: checksum error\n");

    R = Run({"-d", "example.com", Path("plain.gz").string(), Path("out3.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: " + Path("plain.gz").string() + ": no gzip stream\n");
    // The output file already exists, empty, showing it is opened before the input fails.
    EXPECT_EQ(ReadFile(Path("out3.log")), "");

    // A log cut short inside its deflate data is split as far as it goes,
    // with an exit status of its own.
    R = Run(Piped({"-q", "-p", "none", "-", Path("out4.log").string()}, Compressed.substr(0, Compressed.size() / 2)));
    // A truncated stream gives status 3, not 1. The records recovered before the cut are still
    // written, and the message gives their count.
    EXPECT_EQ(R.Status, 3);
    EXPECT_EQ(R.Out, "");
    EXPECT_TRUE(std::regex_match(R.Err, std::regex("varnbrook-split: standard input: unexpected end of gzip stream\n"
                                                   "varnbrook-split: completed, but standard input was cut short "
                                                   "after \\d+ records\n")))
        << R.Err;
}

// ---------------------------------------------------------------------------
// The progress line, on a real pseudo-terminal.

// What a terminal shows on its last line after Text: carriage returns move
// back to the start, later text overwrites earlier.
std::string LastScreenLine(const std::string& Text)
{
    // For example, "abc\rX" shows "Xbc" and "ab\n" shows "". Only \r and \n are interpreted; any
    // other byte, escape codes included, takes one column.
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

// Runs on a pseudo-terminal: standard error, and standard output too
// where asked, go to it; OnTerminal returns what it received.
class CliTerminalTest : public CliTest {
protected:
    // A thread keeps draining the master side, so a program that writes more than the terminal
    // buffer holds does not block. The slave is closed once Run returns; read then fails, usually
    // with EIO, after the child's copies are gone too, which ends the thread before the join.
    std::string OnTerminal(TInvocation Call, bool StdoutToo, TResult& R)
    {
        int Master = -1, Slave = -1;
        EXPECT_EQ(::openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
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
        // Run duplicates Slave onto the child's descriptors, so the program sees a terminal and
        // draws its progress line.
        Call.StderrHandle = Slave;
        if (StdoutToo)
            Call.StdoutHandle = Slave;
        R = Run(Call);
        ::close(Slave);
        Reader.join();
        ::close(Master);
        return Screen;
    }
};

TEST_F(CliTerminalTest, ProgressIsDrawnOnATerminalAndClearedAtTheEnd)
{
    WriteFile(Path("in.log"), Log1und1);
    TResult R;
    const std::string Screen =
        OnTerminal(Plain({"-d", "example.com", Path("in.log").string(), Path("out.log").string()}), false, R);
    EXPECT_EQ(R.Status, 0);
    EXPECT_TRUE(MatchesCounters(R.Out, 3, 1, 0)) << R.Out;
    // A percentage shows that a progress line was drawn.
    EXPECT_NE(Screen.find('%'), std::string::npos) << Screen;
    // After the run the last visible line holds only spaces: the progress line was cleared by
    // overwriting it, not by starting a new line.
    EXPECT_EQ(LastScreenLine(Screen).find_first_not_of(' '), std::string::npos) << Screen;
    // The progress line uses only carriage returns; with counters and records going to files,
    // nothing on the terminal may start a new line.
    EXPECT_EQ(Screen.find('\n'), std::string::npos) << Screen;
}

// --list writes nothing to the terminal before its table: the progress
// line is drawn there too, and cleared before the table comes.
TEST_F(CliTerminalTest, ListShowsProgressBeforeItsTable)
{
    WriteFile(Path("in.log"), Log1und1);
    TResult R;
    // Standard output goes to the terminal too, so the table and the progress line share one
    // screen.
    const std::string Screen = OnTerminal(Plain({"--list", Path("in.log").string()}), true, R);
    EXPECT_EQ(R.Status, 0);
    EXPECT_NE(Screen.find("MB/s"), std::string::npos) << Screen;
    const std::size_t Table = Screen.find("Domain ");
    ASSERT_NE(Table, std::string::npos) << Screen;
    // No progress text may follow the start of the table.
    EXPECT_EQ(Screen.find("MB/s", Table), std::string::npos) << Screen;
    // The table's first line, as the terminal shows it: the cleared
    // progress line leaves nothing behind on it.
    const std::size_t Before = Screen.rfind('\n', Table);
    const std::size_t LineStart = Before == std::string::npos ? 0 : Before + 1;
    const std::string Header = LastScreenLine(Screen.substr(LineStart, Screen.find('\n', Table) - LineStart));
    // The header must run from "Domain " to " Share" with no leftover characters from the cleared
    // progress line.
    EXPECT_TRUE(Header.starts_with("Domain ") && Header.ends_with(" Share")) << Screen;
}

} // namespace
