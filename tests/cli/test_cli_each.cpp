// varnbrook-split over many inputs and in the every-domain mode, run as a
// cron job would run it.
#include "CliFixture.h"

#include <map>
#include <set>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

std::string Rec(const std::string& Domain, const std::string& Date = "10/Oct/2024", const std::string& Target = "/a")
{
    return "1.1.1.1 - - [" + Date + ":13:55:36 +0200] \"GET " + Target + " HTTP/1.1\" 200 100 " + Domain +
           " \"-\" \"UA\"";
}

class CliEachTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        fs::create_directory(Path("in"));
        fs::create_directory(Path("out"));
    }
    std::string In(const std::string& Name) const { return Path("in/" + Name).string(); }
    std::string Template(const std::string& T = "{domain}.log") const { return Path("out/" + T).string(); }
    std::map<std::string, std::string> Outputs() const { return Tree(Path("out")); }
};

TEST_F(CliEachTest, RecordsGoToTheFileTheirDomainNamesAndTheRestToUnknown)
{
    const std::string Long(300, 'a');
    const std::vector<std::string> Log = {
        Rec("example.com"),
        Rec("WWW.Example.COM", "11/Oct/2024", "http://www.example.com/b"),
        Rec("../../etc"),
        Rec("/etc/passwd"),
        Rec(std::string("a\0b", 3)),
        Rec(Long + ".com"),
        Rec(".hidden"),
        "no quote at all, no domain field",
        "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET / HTTP/1.1\" 200 100  \"-\" \"UA\"", // empty field
        Rec("other.org", "xx"),
    };
    std::string Text;
    for (const auto& L : Log)
        Text += L + "\n";
    WriteFile(In("a.log"), Text);

    // Without -m the two forms are two domains; case never matters.
    TResult R = Run({"-e", In("a.log"), Template("{domain}/{year}-{month}-{day}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(10, 10, 0) + "Written Files: 5\n"))) << R.Out;
    const auto Strip = [](const std::string& L) { // the domain column removed
        const std::size_t At = L.find(" 200 100 ") + 8;
        return L.substr(0, At) + L.substr(L.find(' ', At + 1));
    };
    std::string Unknown;
    for (std::size_t I = 2; I < 9; ++I)
        if (I != 7)
            Unknown += Log[I] + "\r\n";
    EXPECT_EQ(Outputs(), (std::map<std::string, std::string>{
                             {"example.com/2024-10-10.log", Lines({Strip(Log[0])})},
                             {"www.example.com/2024-10-11.log", Lines({Strip(Log[1])})},
                             {"_unknown/2024-10-10.log", Unknown},
                             {"_unknown/unknown-unknown-unknown.log", Lines({Log[7]})},
                             {"other.org/unknown-unknown-unknown.log", Lines({Strip(Log[9])})},
                         }));

    // With -m they share one file; -k keeps the column, -r strips the target.
    fs::remove_all(Path("out"));
    R = Run({"-e", "-m", "-k", "-r", In("a.log"), Template("{domain}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(10, 10, 1) + "Written Files: 3\n"))) << R.Out;
    EXPECT_EQ(Outputs()["example.com.log"], Lines({Log[0], Rec("WWW.Example.COM", "11/Oct/2024", "/b")}));
    EXPECT_EQ(Outputs()["_unknown.log"].size(), Unknown.size() + Log[7].size() + 2);
}

// The outputs together hold exactly what one-domain runs, one per domain,
// write; a given domain filters first.
// The deflate level reaches every gzip output; the header names it.
TEST_F(CliEachTest, DeflateLevelReachesEveryOutput)
{
    WriteFile(In("a.log"), Rec("a.example") + "\n" + Rec("b.example") + "\n");
    for (const auto& [Level, Xfl] : {std::pair{"-1", '\x04'}, std::pair{"-9", '\x02'}}) {
        SCOPED_TRACE(Level);
        ASSERT_EQ(Run({"-e", "-f", Level, In("a.log"), Template("{domain}.log.gz")}).Status, 0);
        const auto Files = Outputs();
        ASSERT_EQ(Files.size(), 2u);
        for (const auto& [Name, Content] : Files) {
            ASSERT_GT(Content.size(), 10u) << Name;
            EXPECT_EQ(Content[8], Xfl) << Name;
        }
    }
}

TEST_F(CliEachTest, OutputsAreWhatOneDomainRunsWrite)
{
    std::string Text;
    const std::vector<std::string> Domains = {"a.example", "www.a.example", "b.example", "c.example"};
    for (int I = 0; I < 3000; ++I)
        Text += Rec(Domains[I * 7 % 4], "10/Oct/2024", I % 3 ? "/x" : "http://www.a.example/y") + "\n";
    WriteFile(In("a.log"), Text);
    for (const bool Mix : {false, true}) {
        SCOPED_TRACE(Mix ? "mixed" : "apart");
        fs::remove_all(Path("out"));
        std::vector<std::string> Args = {"-e", "-r", In("a.log"), Template("{domain}.log")};
        if (Mix)
            Args.insert(Args.begin(), "-m");
        ASSERT_EQ(Run(Args).Status, 0);
        const auto Each = Outputs();
        for (const auto& [Name, Content] : Each) {
            const std::string Domain = Name.substr(0, Name.size() - 4);
            std::vector<std::string> One = {"-f", "-d", Domain, "-r", In("a.log"), Path("one.log").string()};
            if (Mix)
                One.insert(One.begin(), "-m");
            ASSERT_EQ(Run(One).Status, 0);
            EXPECT_TRUE(ReadFile(Path("one.log")) == Content) << Domain;
        }
        EXPECT_EQ(Each.size(), Mix ? 3u : 4u);
    }
    fs::remove_all(Path("out"));
    ASSERT_EQ(Run({"-e", "-m", "-d", "a.example", In("a.log"), Template()}).Status, 0);
    EXPECT_EQ(Outputs().size(), 1u);
}

TEST_F(CliEachTest, AppendAndForceInBothModes)
{
    WriteFile(In("a.log"), Lines({Rec("example.com")}));
    const std::string One = Path("out/one.log.gz").string();

    // One domain: -a adds a gzip member.
    ASSERT_EQ(Run({"-d", "example.com", In("a.log"), One}).Status, 0);
    ASSERT_EQ(Run({"-a", "-d", "example.com", In("a.log"), One}).Status, 0);
    EXPECT_EQ(Gunzip(One), Lines({A + Tail, A + Tail}));

    // Every domain: an existing output is refused, and nothing is written.
    ASSERT_EQ(Run({"-e", In("a.log"), Template()}).Status, 0);
    TResult R = Run({"-e", In("a.log"), Template()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: File " + Template("example.com.log") +
                         " already exists. Use --append to add to it or --force to replace it.\n");
    ASSERT_EQ(Run({"-e", "-a", In("a.log"), Template()}).Status, 0);
    EXPECT_EQ(ReadFile(Template("example.com.log")), Lines({A + Tail, A + Tail}));
    ASSERT_EQ(Run({"-e", "-f", In("a.log"), Template()}).Status, 0);
    EXPECT_EQ(ReadFile(Template("example.com.log")), Lines({A + Tail}));

    // A failed append is cut back: the second input is damaged.
    WriteFile(In("bad.log.gz"), "not gzip");
    R = Run({"-e", "-a", In("a.log"), In("bad.log.gz"), Template()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: " + In("bad.log.gz") + ": no gzip stream\n");
    EXPECT_EQ(ReadFile(Template("example.com.log")), Lines({A + Tail}));

    EXPECT_EQ(Run({"-a", "-f", "-d", "x", In("a.log"), One}).Status, 2);
    EXPECT_EQ(Run({"-e", "-p", "none", In("a.log"), Template()}).Status, 2);
    EXPECT_EQ(Run({"-e", In("a.log"), Path("out/all.log").string()}).Status, 2);
    EXPECT_EQ(Run({"-d", "x", "-", "-", Path("o.log").string()}).Status, 2);
}

TEST_F(CliEachTest, ManyInputsAreOneLogCutApartAtEachEnd)
{
    // The first input ends without a line break: its last line stays whole.
    WriteFile(In("1.log"), Rec("example.com", "01/Oct/2024") + "\n" + Rec("example.com", "02/Oct/2024"));
    WriteFile(In("2.log"), Rec("example.com", "03/Oct/2024") + "\n");
    fs::copy_file(In("2.log"), In("3.log"));
    const fs::path Gz = Gzip(In("3.log"));
    TInvocation Call = Piped({"-d", "example.com", "-k", In("1.log"), "-", Gz.string(), Path("out/all.log").string()},
                             Rec("example.com", "04/Oct/2024"));
    TResult R = Run(Call);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(MatchesCounters(R.Out, 4, 4, 0)) << R.Out;
    EXPECT_EQ(ReadFile(Path("out/all.log")),
              Lines({Rec("example.com", "01/Oct/2024"), Rec("example.com", "02/Oct/2024"),
                     Rec("example.com", "04/Oct/2024"), Rec("example.com", "03/Oct/2024")}));

    // A log cut inside its deflate data is read as far as it goes, the run
    // goes on and ends with status 3, its outputs in place.
    std::string Big;
    for (int I = 0; I < 20000; ++I)
        Big += Rec("example.com", "05/Oct/2024", "/" + std::to_string(I * 7919 % 100000)) + "\n";
    WriteFile(In("big.log"), Big);
    std::string Cut = ReadFile(Gzip(In("big.log")));
    Cut.resize(Cut.size() / 2);
    WriteFile(In("cut.log.gz"), Cut);
    R = Run({"-e", In("cut.log.gz"), In("2.log"), In("cut.log.gz"), Template()});
    EXPECT_EQ(R.Status, 3);
    const std::string CutShort = "varnbrook-split: " + In("cut.log.gz") + ": unexpected end of gzip stream\n" +
                                 "varnbrook-split: completed, but " + In("cut.log.gz") + " was cut short after ";
    EXPECT_TRUE(std::regex_match(R.Err, std::regex(CutShort + "\\d+ records\n" + CutShort + "\\d+ records\n")))
        << R.Err;
    const std::string Got = ReadFile(Template("example.com.log"));
    EXPECT_NE(Got.find(Rec("", "03/Oct/2024").substr(0, 60)), std::string::npos) << "the next input was read";
    EXPECT_GT(Got.size(), Big.size() / 3);

    // A missing input is found before anything is written.
    R = Run({"-e", "-f", In("2.log"), In("missing.log"), Template()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Cannot open file \"" + In("missing.log") + "\". No such file or directory.\n");
    EXPECT_EQ(ReadFile(Template("example.com.log")), Got);

    // An output that is an input is refused.
    WriteFile(Path("out/example.com.log"), Lines({Rec("example.com")}));
    R = Run({"-e", "-a", Template("example.com.log"), Template()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Input and output are the same file.\n");
}

// Thousands of domains under a small descriptor limit, in little memory:
// outputs are closed and taken up again as they are needed.
TEST_F(CliEachTest, FiveThousandDomainsUnderSixtyFourDescriptors)
{
    std::string Text;
    for (int Round = 0; Round < 3; ++Round)
        for (int D = 0; D < 5000; ++D)
            Text += Rec("d" + std::to_string(D) + ".example", "10/Oct/2024", "/" + std::to_string(Round)) + "\n";
    WriteFile(In("many.log"), Text);
    for (const std::string Name : {"{domain}.log", "{domain}.log.gz"}) {
        SCOPED_TRACE(Name);
        fs::remove_all(Path("out"));
        TInvocation Call = Plain({"-e", In("many.log"), Template(Name)});
        Call.Shell = "ulimit -n 64";
        const TResult R = Run(Call);
        ASSERT_EQ(R.Status, 0) << R.Err;
        EXPECT_TRUE(R.Out.ends_with("Written Files: 5000\n")) << R.Out;
#ifndef __SANITIZE_ADDRESS__ // the sanitizer's shadow memory is no measure of the program's
        EXPECT_LT(R.MaxRssKiB, 64 * 1024);
#endif
        const std::string Out = Template(Name.ends_with(".gz") ? "d4999.example.log.gz" : "d4999.example.log");
        const std::string Content = Name.ends_with(".gz") ? Gunzip(Out) : ReadFile(Out);
        EXPECT_EQ(Content, Lines({"1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /0 HTTP/1.1\" 200 100 \"-\" \"UA\"",
                                  "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /1 HTTP/1.1\" 200 100 \"-\" \"UA\"",
                                  "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /2 HTTP/1.1\" 200 100 \"-\" \"UA\""}));
    }
}

} // namespace

// --max-files bounds the domains with files of their own, not the files:
// a domain's later months still get theirs; further domains go to _unknown
// of their month, and the first of them is reported once.
TEST_F(CliEachTest, MaxFilesSendsFurtherDomainsToUnknown)
{
    std::string Text;
    for (int N = 0; N < 20; ++N)
        Text += Rec("d" + std::to_string(N) + ".example", N % 2 ? "10/Oct/2024" : "10/Nov/2024") + "\n";
    Text += Rec("d0.example", "10/Oct/2024") + "\n"; // after the bound was reached
    WriteFile(In("a.log"), Text);
    const TResult R = Run({"-e", "--max-files", "3", In("a.log"), Template("{domain}/{year}-{month}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "varnbrook-split: More than 3 domains: the records of further domains go to _unknown\n");
    const auto Files = Outputs();
    std::set<std::string> Names;
    std::size_t Records = 0;
    for (const auto& [Name, Data] : Files) {
        Names.insert(Name);
        Records += std::count(Data.begin(), Data.end(), '\n');
    }
    EXPECT_EQ(Names, (std::set<std::string>{"d0.example/2024-10.log", "d0.example/2024-11.log", "d1.example/2024-10.log", "d2.example/2024-11.log",
                                            "_unknown/2024-10.log", "_unknown/2024-11.log"}));
    EXPECT_EQ(Records, 21u);
    EXPECT_EQ(Files.at("_unknown/2024-10.log").find("d3.example"), std::string::npos) << "rewritten as for its domain";
}
