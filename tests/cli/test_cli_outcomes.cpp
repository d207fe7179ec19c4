// What a run's exit status promises: 3 for an input cut short (the records
// up to the cut in place, appended once), of every compressed kind, 1 for
// every other failure (every output as it was), and the messages that lead
// a newcomer the right way, each with its status.
#include "CliFixture.h"
#include "RealCompressors.h"

using namespace cli_test;

namespace {

// A log of five domains over two days, in the 1und1 layout.
std::string DomainLog(int Records, int Seed)
{
    std::string Log;
    for (int I = 0; I < Records; ++I) {
        const int N = I * 7919 + Seed;
        Log += "10.0." + std::to_string(N % 250) + ".1 - - [" + (I < Records / 2 ? "10" : "11") +
               "/Oct/2024:13:55:36 +0200] \"GET /" + std::to_string(N % 100000) + " HTTP/1.1\" 200 " +
               std::to_string(N % 5000) + " ex" + std::to_string(N % 5) + ".com \"-\" \"Mozilla/5.0 (X11)\"\n";
    }
    return Log;
}

} // namespace

class CliOutcomeTest : public CliTest {
protected:
    // The outputs as they were before a run: with -e two of the domains
    // have files, the one output otherwise.
    void LayOld(bool EachDomain)
    {
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        if (EachDomain) {
            WriteFile(Path("out/ex1.com.log"), "old ex1\r\n");
            WriteFile(Path("out/ex3.com.log"), "old ex3\r\n");
        } else {
            WriteFile(Path("out/one.log"), "old one\r\n");
        }
    }
};

// A damaged compressed input of each kind, alone, among plain inputs or
// merged with them, appended or replacing, one domain or every domain. Cut
// short in its compressed data (zstd, xz, bzip2: anywhere, even after the
// first byte of a member): the run completes with status 3, and the outputs
// are what the same run gives over the records before the cut. A flipped
// byte in the data or in a checksum, bytes after the last member that are
// no compressed data, or (gzip) a cut inside a trailer or a header: status
// 1 and every output byte for byte as before. Zero bytes after the last
// member are padding: status 0.
TEST_F(CliOutcomeTest, DamagedInputCompletesOnlyWhenCutShort)
{
    // The damaged input holds a whole member, then a member cut a few bytes
    // into its compressed data, before anything of it decodes: what decodes
    // is exactly the first member's log.
    const std::string Whole = DomainLog(3000, 1);
    WriteFile(Path("whole.log"), Whole);
    const std::string Tail = DomainLog(500, 2);
    const std::size_t Records = 3000;
    WriteFile(Path("a.log"), DomainLog(200, 3));
    WriteFile(Path("b.log"), DomainLog(200, 4));

    struct TDamage {
        std::string Name;
        std::string Data;
        int Status;
        std::string Reason;
    };
    const auto Flip = [](std::string Data, std::size_t At) {
        Data[At] = static_cast<char>(Data[At] ^ 0x10);
        return Data;
    };
    const struct {
        const char* Extension;
        const char* Command;  // the real compressor, from standard input to standard output
        const char* Kind;     // in the reason of a cut
        std::size_t CutAt;    // within the header, or just behind it
    } Kinds[] = {
        {".gz", "gzip -n -c", "gzip", 12},
        {".zst", "zstd -q -c", "zstd", 12},
        {".xz", "xz -q -c -1", "xz", 20},
        {".bz2", "bzip2 -q -c -1", "bzip2", 14},
    };
    for (const auto& K : Kinds) {
        const std::string Member = RealCompressors::Filter(K.Command, Whole);
        const std::string Cut = RealCompressors::Filter(K.Command, Tail).substr(0, K.CutAt);
        std::vector<TDamage> Damages = {
            {"cut short", Member + Cut, 3, std::string("unexpected end of ") + K.Kind + " stream"},
            {"flipped data byte", Flip(Member, Member.size() / 2), 1, ""},
            {"trailing garbage", Member + "junk\n", 1, "trailing garbage after the compressed data"},
            {"zero padding", Member + std::string(6, '\0'), 0, ""},
        };
        if (K.Kind == std::string("gzip")) {
            Damages.push_back({"flipped checksum byte", Flip(Member, Member.size() - 8), 1, "checksum error"});
            // Cut where the gzip format, not the data, ends early: a failure.
            Damages.push_back({"cut in a trailer", Member.substr(0, Member.size() - 3), 1, "Stream read error"});
            Damages.push_back({"cut in a header", Member + Cut.substr(0, 5), 1, "Stream read error"});
            Damages.push_back({"cut after a header's first byte", Member + Cut.substr(0, 1), 1, "Stream read error"});
        } else {
            // The first bytes of a member, fewer than its magic number: cut
            // in its header, as any other cut of these kinds.
            Damages.push_back({"cut after a header's first byte", Member + Cut.substr(0, 1), 3, Damages[0].Reason});
        }
        if (K.Kind == std::string("zstd")) // the frame's checksum is its last four bytes
            Damages.push_back({"flipped checksum byte", Flip(Member, Member.size() - 1), 1,
                               "zstd: Restored data doesn't match checksum"});

        for (const TDamage& D : Damages)
            for (const int Several : {0, 1, 2}) // alone, among several, merged with several
                for (const bool Append : {false, true})
                    for (const bool EachDomain : {false, true}) {
                        const char* const With[] = {", alone", ", among several", ", merged"};
                        SCOPED_TRACE(K.Kind + (", " + D.Name) + With[Several] + (Append ? ", -a" : ", -f") +
                                     (EachDomain ? ", -e" : ", -d"));
                        const std::string Name = Path(std::string("damaged.log") + K.Extension).string();
                        WriteFile(Name, D.Data);
                        const auto Call = [&](const std::string& Damaged) {
                            std::vector<std::string> Args = {"-q", Append ? "-a" : "-f"};
                            if (Several == 2)
                                Args.push_back("--merge");
                            if (EachDomain)
                                Args.push_back("-e");
                            else
                                Args.insert(Args.end(), {"-d", "ex1.com"});
                            if (Several)
                                Args.push_back(Path("a.log").string());
                            Args.push_back(Damaged);
                            if (Several)
                                Args.push_back(Path("b.log").string());
                            Args.push_back(Path(EachDomain ? "out/{domain}.log" : "out/one.log").string());
                            return Run(Args);
                        };

                        // What the outputs must hold: as before, or as a
                        // whole run over the records before the cut makes them.
                        LayOld(EachDomain);
                        const std::map<std::string, std::string> Before = Tree(Path("out"));
                        if (D.Status != 1) {
                            ASSERT_EQ(Call(Path("whole.log").string()).Status, 0);
                        }
                        const std::map<std::string, std::string> Expected = Tree(Path("out"));
                        ASSERT_NE(Expected.size(), 0u);

                        LayOld(EachDomain);
                        const TResult R = Call(Name);
                        fs::remove(Name);
                        EXPECT_EQ(R.Status, D.Status) << R.Err;
                        EXPECT_EQ(R.Out, "");
                        if (D.Status == 3)
                            EXPECT_EQ(R.Err, "varnbrook-split: " + Name + ": " + D.Reason + "\n" +
                                                 "varnbrook-split: completed, but " + Name + " was cut short after " +
                                                 std::to_string(Records) + " records\n");
                        else if (!D.Reason.empty() || D.Status == 0)
                            EXPECT_EQ(R.Err, D.Status == 0 ? "" : "varnbrook-split: " + Name + ": " + D.Reason + "\n");
                        else
                            EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Name + ": ")) << R.Err;
                        // Byte for byte, and no temporary file left beside them.
                        EXPECT_EQ(Tree(Path("out")), D.Status == 1 ? Before : Expected);
                    }
    }
}

// Each message that leads the right way, with its exit status: 2 for the
// usage errors, 1 for failures; a run that found nothing keeps status 0
// and says why. Arguments starting with "@" name files in the test folder.
TEST_F(CliOutcomeTest, MessagesLeadTheRightWay)
{
    WriteFile(Path("1und1.log"), Log1und1);
    // The combined layout, which has no domain field.
    WriteFile(Path("combined.log"),
              "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 \"-\" \"Mozilla/5.0 (X11)\"\n"
              "1.1.1.2 - - [10/Oct/2024:13:55:37 +0200] \"GET /b HTTP/1.1\" 200 200 \"-\" \"Mozilla/5.0 (X11)\"\n");
    WriteFile(Path("hostlast.log"),
              "1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 \"-\" \"UA\" \"www.example.com\"\n");
    WriteFile(Path("vhost.log"),
              "www.example.com:443 1.1.1.1 - - [10/Oct/2024:13:55:36 +0200] \"GET /a HTTP/1.1\" 200 100 \"-\" \"UA\"\n");
    const std::string Exists = "precious\n";
    struct TCase {
        std::vector<std::string> Args;
        int Status;
        std::string Err; // the first line of standard error, "" for none
    };
    const TCase Cases[] = {
        // An existing output names both ways out, and the inputs come first.
        {{"-d", "example.com", "@1und1.log", "@exists.log"}, 1,
         "File @exists.log already exists. Use --append to add to it or --force to replace it."},
        {{"-e", "@1und1.log", "@each/{domain}.log"}, 1,
         "File @each/example.com.log already exists, and 1 more of the 3 outputs. Use --append to add to them "
         "or --force to replace them."},
        {{"-d", "example.com", "@missing.log", "@1und1.log"}, 1,
         "Cannot open file \"@missing.log\". No such file or directory."},
        // A run that found nothing says why and keeps its status.
        {{"-d", "example.com", "@combined.log", "@new1.log"}, 0,
         "No record held a domain field where the 1und1 layout puts it (2 records read); is -p right?"},
        {{"-e", "@combined.log", "@new2/{domain}.log"}, 0,
         "No record held a domain field where the 1und1 layout puts it (2 records read); is -p right?"},
        {{"--log-format", "%v %h", "-d", "example.com", "@combined.log", "@new3.log"}, 0,
         "No record held a domain field where the log format puts it (2 records read); is --log-format right?"},
        {{"-d", "nothere.org", "@1und1.log", "@new4.log"}, 0, "No record matched the domain nothere.org"},
        {{"-q", "-d", "nothere.org", "@1und1.log", "@new5.log"}, 0, ""},
        {{"-d", "example.com", "@1und1.log", "@new6.log"}, 0, ""},
        // Usage errors.
        {{"-d", "", "@1und1.log", "@new7.log"}, 2, "the domain is empty"},
        {{"-d", "  ", "@1und1.log", "@new7.log"}, 2, "the domain is empty"},
        {{"-r", "-d", "http://www.", "@1und1.log", "@new7.log"}, 2,
         "the domain is empty once http:// and www. are taken off"},
        {{"-p", "none", "-d", "example.com", "@1und1.log", "@new7.log"}, 2,
         "--provider none filters no domain; --domain is then only for --strip-request"},
        {{"--max-files", "5", "-d", "example.com", "@1und1.log", "@new7.log"}, 2,
         "--max-files bounds the files of --each-domain and the rows of --stats and --list; it needs one of them"},
        {{"--pid-file", "@pid", "-d", "example.com", "@1und1.log", "@new7.log"}, 2, "--pid-file is for --live"},
        {{"@1und1.log", "@new7.log"}, 2,
         "--domain is required, except with --each-domain or with --provider none without --strip-request"},
        {{"-e", "@1und1.log", "@new7/{domain}/{yaer}.log"}, 2,
         "The output template holds {yaer}, which is no item; it knows {domain}, {server}, {year}, {month} and {day}."},
        {{"-e", "@1und1.log", "@new7/{domain}-{hour}.log"}, 2,
         "The output template holds {hour}, which is no item; it knows {domain}, {server}, {year}, {month} and {day}."},
        {{"-d", "example.com", "@1und1.log", "@new7/{domain}.log"}, 2,
         "OUTPUT holds {domain}: to write every domain to a file of its own, add -e (--each-domain) and give a "
         "TEMPLATE with {domain}"},
        {{"-d", "example.com", "@1und1.log", "@new7-{site}-{domain}.log"}, 2,
         "OUTPUT holds {domain}: to write every domain to a file of its own, add -e (--each-domain) and give a "
         "TEMPLATE with {domain}"},
        {{"--log-format", "vhost_combind", "-d", "example.com", "@vhost.log", "@new7.log"}, 2,
         "unknown preset; did you mean vhost_combined?"},
        {{"--log-format", "combined", "-d", "example.com", "@vhost.log", "@new7.log"}, 2,
         "unknown preset; the presets are vhost_combined and combined_host_last, or give the format string itself"},
        {{"--log-format", "LogFormat \"%v:%p %h %l %u %t \\\"%r", "-d", "example.com", "@vhost.log", "@new7.log"}, 2,
         "the LogFormat line cannot be read: it is LogFormat \"FORMAT\" nickname, the format in double quotes; or "
         "give the format alone, in single quotes"},
        // A pasted configuration line is read for its format.
        {{"-q", "--log-format",
          "LogFormat \"%v:%p %h %l %u %t \\\"%r\\\" %>s %O \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\"\" vhost_combined",
          "-d", "example.com", "-m", "@vhost.log", "@new8.log"},
         0, ""},
        {{"-q", "--log-format",
          "log_format hosts '$host:$server_port $remote_addr - $remote_user [$time_local] '\n"
          "                 '\"$request\" $status $body_bytes_sent \"$http_referer\" \"$http_user_agent\"';",
          "-d", "example.com", "-m", "@vhost.log", "@new9.log"},
         0, ""},
        // Comments, as a block pasted from nginx's configuration carries them.
        {{"-q", "--log-format",
          "log_format hosts '$remote_addr - $remote_user [$time_local] '  # who and when\n"
          "                 '\"$request\" $status $body_bytes_sent \"$http_referer\" \"$http_user_agent\" \"$host\"'; "
          "# the host last",
          "-d", "example.com", "-m", "@hostlast.log", "@new11.log"},
         0, ""},
        {{"-q", "--log-format", "combined_host_last", "-d", "example.com", "-m", "@hostlast.log", "@new12.log"}, 0, ""},
        // Apache takes a word in single quotes as well.
        {{"-q", "--log-format",
          "LogFormat '%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"' vhost_combined", "-d",
          "example.com", "-m", "@vhost.log", "@new10.log"},
         0, ""},
    };
    const auto InDir = [this](std::string Text) {
        for (std::size_t At = Text.find('@'); At != std::string::npos; At = Text.find('@', At))
            Text.replace(At, 1, FDir.string() + "/");
        return Text;
    };
    for (const TCase& C : Cases) {
        std::vector<std::string> Args;
        for (const std::string& A : C.Args)
            Args.push_back(A.starts_with("@") ? InDir(A) : A);
        SCOPED_TRACE(::testing::PrintToString(Args));
        WriteFile(Path("exists.log"), Exists);
        fs::create_directories(Path("each"));
        WriteFile(Path("each/example.com.log"), Exists);
        WriteFile(Path("each/other.org.log"), Exists);
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, C.Status) << R.Err;
        const std::string Expected = C.Err.empty() ? "" : "varnbrook-split: " + InDir(C.Err) + "\n";
        if (C.Status == 2)
            EXPECT_TRUE(R.Err.starts_with(Expected + "Usage:")) << R.Err;
        else
            EXPECT_EQ(R.Err, Expected);
        EXPECT_EQ(ReadFile(Path("exists.log")), Exists);
        EXPECT_EQ(ReadFile(Path("each/example.com.log")), Exists);
        EXPECT_FALSE(fs::exists(Path("new7.log")) || fs::exists(Path("new7")));
    }
    // The pasted lines read the host as vhost_combined does.
    EXPECT_EQ(ReadFile(Path("new8.log")), ReadFile(Path("new9.log")));
    EXPECT_EQ(ReadFile(Path("new8.log")), ReadFile(Path("new10.log")));
    EXPECT_EQ(ReadFile(Path("new11.log")), ReadFile(Path("new12.log")));
    EXPECT_NE(ReadFile(Path("new12.log")), "");
    EXPECT_NE(ReadFile(Path("new8.log")), "");

    // --help shows OUTPUT as required and tells that -e needs no -d.
    const TResult Help = Run({"--help"});
    EXPECT_EQ(Help.Status, 0);
    EXPECT_NE(Help.Out.find("Usage: varnbrook-split [OPTIONS] INPUT... OUTPUT\n"), std::string::npos) << Help.Out;
    EXPECT_NE(Help.Out.find("--domain is not needed with --each-domain."), std::string::npos);
}
