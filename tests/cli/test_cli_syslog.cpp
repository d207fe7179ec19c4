// varnbrook-split on a central log host: syslog input split by domain and
// server (--syslog), current links (--link), and a run that gives up
// root's rights (--user), in the batch modes.
#include "CliFixture.h"

#include <set>
#include <sys/stat.h>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

// A "vhost" record of Host (the host first) and what is written of it.
std::string Rec(const std::string& Host, int N, const std::string& Day = "17")
{
    return Host + " 1.1.1." + std::to_string(N) + " - - [" + Day + "/Dec/2026:07:00:0" + std::to_string(N % 10) +
           " +0100] \"GET /r" + std::to_string(N) + ": x HTTP/1.1\" 200 5 \"-\" \"UA\"";
}
std::string Out(int N, const std::string& Day = "17")
{
    const std::string R = Rec("h", N, Day);
    return R.substr(2) + "\r\n";
}

class CliSyslogTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        fs::permissions(FDir, fs::perms(0755)); // nobody finds its way in
    }
    std::string In() const { return Path("in.log").string(); }
    std::string Template(const std::string& T) const { return Path("out/" + T).string(); }
};

// The header is taken off every record, whatever its form; {server} is the
// header's host under the rule of {domain}, so hostile host names cannot
// lead out of the tree; a line that is not syslog goes whole to _unknown.
TEST_F(CliSyslogTest, EveryDomainByServerAndOneDomain)
{
    const std::vector<std::string> Lines = {
        "<190>Dec 17 07:00:00 web1 nginx: " + Rec("a.example", 1),
        "Dec 17 07:00:01 WEB2 nginx[7]: " + Rec("b.example", 2),
        "2026-12-17T07:00:02.5+01:00 web1 apache " + Rec("a.example", 3),
        "<13>1 2026-12-17T07:00:03Z web2 apache 77 - [x@1 k=\"v]\\\"\"] " + Rec("a.example", 4),
        "<190>Dec 17 07:00:00 web1 nginx:",          // a header alone: no record
        Rec("a.example", 5),                         // not syslog
        "<190>Dec 17 07:00:00 ../../etc nginx: " + Rec("a.example", 6),
        "<190>Dec 17 07:00:00 .hidden nginx: " + Rec("b.example", 7),
        "<13>1 - - app - - - " + Rec("b.example", 8), // no host
    };
    std::string Text;
    for (const auto& L : Lines)
        Text += L + "\n";
    WriteFile(In(), Text);

    TResult R = Run({"--syslog", "-p", "vhost", "-e", In(), Template("{domain}/{server}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(9, 8, 0) + "Written Files: 6\nNot Syslog Records: 1\n")))
        << R.Out;
    const std::map<std::string, std::string> Expected = {
        {"a.example/web1.log", Out(1) + Out(3)},
        {"a.example/web2.log", Out(4)},
        {"a.example/_unknown.log", Out(6)},
        {"b.example/web2.log", Out(2)},
        {"b.example/_unknown.log", Out(7) + Out(8)},
        {"_unknown/_unknown.log", Rec("a.example", 5) + "\r\n"},
    };
    EXPECT_EQ(Tree(Path("out")), Expected);

    // One domain: the records of its servers; lines that are not syslog
    // are no records of it.
    R = Run({"--syslog", "-p", "vhost", "-d", "a.example", In(), Path("a.log").string()});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(std::regex_match(R.Out, std::regex(Counters(9, 4, 0) + "Not Syslog Records: 1\n"))) << R.Out;
    EXPECT_EQ(ReadFile(Path("a.log")), Out(1) + Out(3) + Out(4) + Out(6));
}

// Merged by the records' own time stamps, which lie behind the header (a
// tag such as "nginx[12]:" holds a bracket before them).
TEST_F(CliSyslogTest, MergeReadsTheTimeStampBehindTheHeader)
{
    WriteFile(Path("web1.log"), "Dec 17 07:00:09 web1 nginx[12]: " + Rec("a.example", 1) + "\n" +
                                    "Dec 17 07:00:09 web1 nginx[12]: " + Rec("a.example", 5) + "\n");
    WriteFile(Path("web2.log"), "Dec 17 07:00:01 web2 nginx[12]: " + Rec("a.example", 3) + "\n" +
                                    "Dec 17 07:00:01 web2 nginx[12]: " + Rec("a.example", 7) + "\n");
    const TResult R = Run({"-q", "--syslog", "--merge", "-p", "vhost", "-e", Path("web1.log").string(),
                           Path("web2.log").string(), Template("{domain}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(ReadFile(Template("a.example.log")), Out(1) + Out(3) + Out(5) + Out(7));
}

// --max-files bounds domain and server together: a made-up host name is
// as cheap as a made-up domain.
TEST_F(CliSyslogTest, MaxFilesBoundsDomainsAndServersTogether)
{
    std::string Text;
    for (int N = 0; N < 6; ++N)
        Text += "<190>Dec 17 07:00:00 web" + std::to_string(N) + " nginx: " + Rec("a.example", N) + "\n";
    WriteFile(In(), Text);
    const TResult R =
        Run({"-q", "--syslog", "--max-files", "2", "-p", "vhost", "-e", In(), Template("{domain}/{server}.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(R.Err, "varnbrook-split: More than 2 domains and servers: the records of further ones go to _unknown\n");
    EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{
                                     {"a.example/web0.log", Out(0)},
                                     {"a.example/web1.log", Out(1)},
                                     {"_unknown/_unknown.log", Out(2) + Out(3) + Out(4) + Out(5)},
                                 }));
}

// The link of each domain points at the newest day's file, beside it by
// its name, elsewhere by its whole name; a late record of an earlier day
// does not move it back. A link planted before is replaced, not followed;
// anything else at a link's place fails the run before any output is put
// in place.
TEST_F(CliSyslogTest, LinksPointAtTheNewestDaysFile)
{
    const std::string Secret = Path("secret").string();
    WriteFile(Secret, "secret\n");
    fs::create_directories(Path("out/a.example"));
    fs::create_symlink(Secret, Path("out/a.example/current.log"));
    WriteFile(In(), "<190>Dec 16 07:00:00 web1 nginx: " + Rec("a.example", 1, "16") + "\n" +
                        "<190>Dec 17 00:00:01 web1 nginx: " + Rec("a.example", 2, "17") + "\n" +
                        "<190>Dec 17 00:00:02 web1 nginx: " + Rec("a.example", 3, "16") + "\n" +
                        "<190>Dec 17 00:00:03 web1 nginx: " + Rec("b.example", 4, "16") + "\n");
    TResult R = Run({"-q", "--syslog", "-p", "vhost", "-e", In(), Template("{domain}/2026-12-{day}.log"), "--link",
                     Template("{domain}/current.log")});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(fs::read_symlink(Path("out/a.example/current.log")), "2026-12-17.log");
    EXPECT_EQ(ReadFile(Path("out/a.example/current.log")), Out(2, "17"));
    EXPECT_EQ(fs::read_symlink(Path("out/b.example/current.log")), "2026-12-16.log");
    EXPECT_EQ(ReadFile(Secret), "secret\n");

    // In another folder, by the file's whole name; names relative to the
    // working folder.
    fs::create_directories(Path("links"));
    const auto InFolder = [&](std::vector<std::string> Args) {
        TInvocation Call = Plain(std::move(Args));
        Call.Shell = "cd '" + FDir.string() + "'";
        return Run(Call);
    };
    R = InFolder({"-q", "--syslog", "-p", "vhost", "-e", "-f", In(), "out/{domain}/2026-12-{day}.log", "--link",
                  "links/{domain}.log"});
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_EQ(fs::read_symlink(Path("links/a.example.log")), Path("out/a.example/2026-12-17.log"));

    // A file where a link belongs: nothing replaced.
    fs::remove(Path("links/b.example.log"));
    WriteFile(Path("links/b.example.log"), "mine\n");
    const std::string Before = ReadFile(Path("out/a.example/2026-12-16.log"));
    WriteFile(In(), "<190>Dec 16 07:00:00 web1 nginx: " + Rec("a.example", 9, "16") + "\n" +
                        "<190>Dec 16 07:00:00 web1 nginx: " + Rec("b.example", 9, "16") + "\n");
    R = InFolder({"-q", "--syslog", "-p", "vhost", "-e", "-f", In(), "out/{domain}/2026-12-{day}.log", "--link",
                  "links/{domain}.log"});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Cannot create link \"links/b.example.log\". Not a symbolic link.\n");
    EXPECT_EQ(ReadFile(Path("links/b.example.log")), "mine\n");
    EXPECT_EQ(ReadFile(Path("out/a.example/2026-12-16.log")), Before);
}

// A link that cannot be put in place fails the run before any output is:
// a folder the run's user may not write, a name longer than the file
// system takes, and an output of the same run at the link's place (a
// server named "current" where the link is current.log).
TEST_F(CliSyslogTest, LinkThatCannotBePlacedFailsBeforeAnyOutput)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test gives up root's rights and must run as root, as CI runs it";
    fs::create_directories(Path("out/a.example"));
    fs::create_directory(Path("links"));
    ::chown(Path("out").c_str(), 65534, 65534);
    ::chown(Path("out/a.example").c_str(), 65534, 65534);
    WriteFile(Path("out/a.example/web1.log"), "old\r\n");
    ::chown(Path("out/a.example/web1.log").c_str(), 65534, 65534);
    WriteFile(In(), "<190>Dec 17 07:00:00 web1 nginx: " + Rec("a.example", 1) + "\n" +
                        "<190>Dec 17 07:00:01 current nginx: " + Rec("a.example", 2) + "\n");
    const std::string LongName(250, 'l');
    const struct {
        std::string Link;
        std::string Reason;
    } Cases[] = {
        {Path("links/{domain}.log").string(), "Permission denied."},
        {Template("{domain}/" + LongName + "-{server}.log"), "File name too long."},
        {Template("{domain}/current.log"), "Not a symbolic link."},
    };
    for (const auto& Case : Cases) {
        const TResult R = Run({"-q", "-f", "--user", "nobody", "--syslog", "-p", "vhost", "-e", In(),
                               Template("{domain}/{server}.log"), "--link", Case.Link});
        EXPECT_EQ(R.Status, 1) << Case.Link;
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: Cannot create link \"")) << R.Err;
        EXPECT_TRUE(R.Err.ends_with("\". " + Case.Reason + "\n")) << R.Err;
        EXPECT_EQ(Tree(Path("out")), (std::map<std::string, std::string>{{"a.example/web1.log", "old\r\n"}}))
            << Case.Link;
        EXPECT_TRUE(fs::is_empty(Path("links")));
    }
}

TEST_F(CliSyslogTest, UsageErrors)
{
    WriteFile(In(), "");
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } Cases[] = {
        {{"-e", In(), Template("{domain}/{server}.log")}, "{server} in the TEMPLATE needs --syslog"},
        {{"--link", Template("{domain}.cur"), "-d", "a.example", In(), Template("a.log")}, "--link needs --each-domain"},
        {{"-e", "--link", Template("current.log"), In(), Template("{domain}.log")},
         "the TEMPLATE of --link must hold {domain}"},
        {{"-e", "--syslog", "--link", Template("{domain}/{server}.cur"), In(), Template("{domain}.log")},
         "the TEMPLATE of --link may hold only items of the output TEMPLATE"},
        {{"-e", "--link", Template("{domain}.log"), In(), Template("{domain}.log")},
         "the TEMPLATE of --link must differ from the output TEMPLATE"},
        {{"--user", "no-such-user-here", "-e", In(), Template("{domain}.log")}, "--user: no such user: no-such-user-here"},
        {{"--user", "nobody:no-such-group-here", "-e", In(), Template("{domain}.log")},
         "--user: no such group: no-such-group-here"},
        {{"--user", "root", "-e", In(), Template("{domain}.log")}, "--user must name a user other than root"},
        {{"--user", ":nogroup", "-e", In(), Template("{domain}.log")}, "--user: no user named in \":nogroup\""},
        {{"--user", "nobody:", "-e", In(), Template("{domain}.log")}, "--user: no group named in \"nobody:\""},
    };
    for (const auto& Case : Cases) {
        const TResult R = Run(Case.Args);
        EXPECT_EQ(R.Status, 2) << Case.Message;
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Case.Message + "\n")) << R.Err;
    }
    // Without root's rights there is no other user to become; one's own
    // name is no error.
    ASSERT_EQ(::geteuid(), 0u) << "this test changes users and must run as root, as CI runs it";
    TInvocation Call = Plain({"--user", "daemon", "-e", In(), Template("{domain}.log")});
    Call.Shell = "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"";
    TResult R = Run(Call);
    EXPECT_EQ(R.Status, 2);
    EXPECT_TRUE(R.Err.starts_with("varnbrook-split: --user: only root may run as another user or group\n")) << R.Err;
    fs::create_directory(Path("out"));
    fs::permissions(Path("out"), fs::perms(0777));
    Call.Args[1] = "nobody";
    R = Run(Call);
    EXPECT_EQ(R.Status, 0) << R.Err;
}

// Run as root with --user: every input is opened first (one only root may
// read among them), then the run goes on as the user: its files belong to
// it, and a folder only root may write fails the run with nothing replaced.
TEST_F(CliSyslogTest, UserGivesUpRootAfterTheInputsAreOpen)
{
    ASSERT_EQ(::geteuid(), 0u) << "this test gives up root's rights and must run as root, as CI runs it";
    WriteFile(In(), "<190>Dec 17 07:00:00 web1 nginx: " + Rec("a.example", 1) + "\n");
    WriteFile(Path("more.log"), "<190>Dec 17 07:00:01 web1 nginx: " + Rec("b.example", 2) + "\n");
    fs::permissions(Path("more.log"), fs::perms(0600));
    fs::create_directory(Path("out"));
    ::chown(Path("out").c_str(), 65534, 65534);
    for (const bool Merge : {false, true}) {
        fs::remove_all(Path("out/a.example"));
        fs::remove_all(Path("out/b.example"));
        std::vector<std::string> Args{"-q", "--syslog", "-p", "vhost", "--user", "nobody", "-e", In(),
                                      Path("more.log").string(), Template("{domain}/{server}.log")};
        if (Merge)
            Args.insert(Args.begin(), "--merge");
        const TResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R.Err;
        for (const char* Name : {"out/a.example", "out/a.example/web1.log", "out/b.example/web1.log"}) {
            struct stat St {};
            ASSERT_EQ(::stat(Path(Name).c_str(), &St), 0) << Name;
            EXPECT_EQ(St.st_uid, 65534u) << Name;
        }
        EXPECT_EQ(ReadFile(Path("out/b.example/web1.log")), Out(2));
    }

    // A folder of root's: the old output stays, nothing is added.
    fs::create_directory(Path("root"));
    WriteFile(Path("root/a.log"), "old\n");
    fs::permissions(Path("root/a.log"), fs::perms(0666));
    const TResult R = Run({"--syslog", "-p", "vhost", "--user", "nobody:nogroup", "-f", "-d", "a.example", In(),
                           Path("root/a.log").string()});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: Cannot create file \"" + Path("root/a.log").string() + "\". Permission denied.\n");
    EXPECT_EQ(ReadFile(Path("root/a.log")), "old\n");
    std::set<std::string> Names;
    for (const auto& Entry : fs::directory_iterator(Path("root")))
        Names.insert(Entry.path().filename().string());
    EXPECT_EQ(Names, std::set<std::string>{"a.log"});
}

} // namespace
