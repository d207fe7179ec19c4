// varnbrook-split --merge: the logs of several servers, interleaved by time.
#include "CliFixture.h"

#include <map>
#include <random>

using namespace cli_test;
namespace fs = std::filesystem;

namespace {

const char* const Domains[] = {"example.com", "shop.example.net", "blog.example.org"};

// A record of Server at Second seconds after 23:59:00 UTC on 15 Dec 2026,
// stamped in the server's zone (Hours east of UTC); its request target
// names the instant, the server and the record, so that its place can be
// checked in any output.
std::string ServerRecord(int Server, int Hours, int Second, int Index, const std::string& Domain)
{
    const int Local = 23 * 3600 + 59 * 60 + Second + Hours * 3600; // seconds after 15 Dec 00:00 local
    const int Day = 15 + Local / 86400, InDay = Local % 86400;
    char Text[256];
    std::snprintf(Text, sizeof Text,
                  "10.0.0.%d - - [%02d/Dec/2026:%02d:%02d:%02d %c%02d00] \"GET /t%06d-s%d-%d HTTP/1.1\" 200 9 %s \"-\" \"UA\"",
                  Server, Day, InDay / 3600, InDay / 60 % 60, InDay % 60, Hours < 0 ? '-' : '+', Hours < 0 ? -Hours : Hours,
                  Second, Server, Index, Domain.c_str());
    return Text;
}

// The request targets of the records of Text, in order.
std::vector<std::string> Targets(const std::string& Text)
{
    std::vector<std::string> Found;
    for (std::size_t At = Text.find("GET /t"); At != std::string::npos; At = Text.find("GET /t", At + 1))
        Found.push_back(Text.substr(At + 5, Text.find(' ', At + 5) - At - 5));
    return Found;
}

class CliMergeTest : public CliTest {};

// Three servers in three zones, each log in time order: a gzip file, a plain
// file and standard input. Every domain's files, named by date, hold their
// records in time order, ties in the order of the inputs; an append adds a
// second merged run behind the first.
TEST_F(CliMergeTest, EveryDomainFileIsInTimeOrder)
{
    std::mt19937 Rng(11);
    const int Zones[] = {1, 0, -5};
    std::string Logs[3];
    int Total = 0;
    for (int Server = 0; Server < 3; ++Server) {
        int Second = 0;
        for (int I = 0; I < 400; ++I, ++Total) {
            Second += static_cast<int>(Rng() % 3); // ties across and within servers
            Logs[Server] += ServerRecord(Server, Zones[Server], Second, I, Domains[Rng() % 3]) + "\n";
        }
    }
    WriteFile(Path("s0.log"), Logs[0]);
    const fs::path S0 = Gzip(Path("s0.log"));
    WriteFile(Path("s1.log"), Logs[1]);
    const std::string Template = Path("out/{domain}/{year}-{month}-{day}.log.gz").string();
    TInvocation Call = Piped({"-e", "--merge", S0.string(), Path("s1.log").string(), "-", Template}, Logs[2]);
    TResult R = Run(Call);
    ASSERT_EQ(R.Status, 0) << R.Err;
    EXPECT_TRUE(R.Out.starts_with("Analysed Records: 1200\nFound Records: 1200\n")) << R.Out;
    Call.Args.insert(Call.Args.begin(), "-a");
    R = Run(Call);
    ASSERT_EQ(R.Status, 0) << R.Err;

    int Seen = 0;
    for (const auto& Entry : fs::recursive_directory_iterator(Path("out"))) {
        if (!Entry.is_regular_file())
            continue;
        const std::string Text = Gunzip(Entry.path());
        const std::vector<std::string> Got = Targets(Text);
        ASSERT_EQ(Got.size() % 2, 0u) << Entry.path();
        const std::vector<std::string> First(Got.begin(), Got.begin() + static_cast<long>(Got.size() / 2));
        EXPECT_EQ(std::vector<std::string>(Got.begin() + static_cast<long>(Got.size() / 2), Got.end()), First)
            << Entry.path() << ": the append repeats the run";
        // "t<second>-s<server>-<index>": instant, then input order, then index.
        for (std::size_t I = 1; I < First.size(); ++I) {
            const auto Key = [](const std::string& T) {
                const std::size_t Dash = T.find("-s", 1);
                return std::make_tuple(std::stoi(T.substr(1)), T[Dash + 2] - '0', std::stoi(T.substr(Dash + 4)));
            };
            EXPECT_LT(Key(First[I - 1]), Key(First[I])) << Entry.path() << " at " << I;
        }
        Seen += static_cast<int>(First.size());
    }
    EXPECT_EQ(Seen, Total);
    // The day is each record's own, as its server wrote it.
    EXPECT_TRUE(fs::exists(Path("out/example.com/2026-12-16.log.gz")));
    EXPECT_TRUE(fs::exists(Path("out/example.com/2026-12-15.log.gz")));
}

// All inputs stay open to the end: over the limit on open files the run
// says how many it can take, before it writes anything; at the limit it
// runs.
TEST_F(CliMergeTest, TooManyInputsAreRefusedBeforeAnyOutput)
{
    WriteFile(Path("a.log"), Lines({ServerRecord(1, 0, 0, 0, "example.com")}));
    struct TCase {
        bool EachDomain;
        int Inputs;
        std::string Error;
    };
    const TCase Cases[] = {
        {false, 38, ""},
        {false, 39,
         "Too many inputs to merge: 39. The limit on open files (64) allows at most 38 inputs; these need ulimit -n 65 "
         "or more."},
        {true, 24, ""},
        {true, 25,
         "Too many inputs to merge: 25. The limit on open files (64) allows at most 24 inputs; these need ulimit -n 65 "
         "or more."},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(std::to_string(C.Inputs) + (C.EachDomain ? " inputs, every domain" : " inputs"));
        fs::remove_all(Path("out"));
        fs::remove(Path("one.log"));
        TInvocation Call = Plain({"--merge"});
        Call.Shell = "ulimit -n 64";
        if (C.EachDomain)
            Call.Args.push_back("-e");
        else
            Call.Args.insert(Call.Args.end(), {"-d", "example.com"});
        for (int I = 0; I < C.Inputs; ++I)
            Call.Args.push_back(Path("a.log").string());
        Call.Args.push_back(Path(C.EachDomain ? "out/{domain}.log" : "one.log").string());
        const TResult R = Run(Call);
        const fs::path Written = Path(C.EachDomain ? "out/example.com.log" : "one.log");
        if (C.Error.empty()) {
            ASSERT_EQ(R.Status, 0) << R.Err;
            const std::string Text = ReadFile(Written);
            EXPECT_EQ(Targets(Text).size(), static_cast<std::size_t>(C.Inputs));
        } else {
            EXPECT_EQ(R.Status, 1);
            EXPECT_EQ(R.Err, "varnbrook-split: " + C.Error + "\n");
            EXPECT_FALSE(fs::exists(Written));
        }
    }
}

} // namespace
