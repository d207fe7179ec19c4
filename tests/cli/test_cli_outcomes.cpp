// What a run's exit status promises: 3 for an input cut short (the records
// up to the cut in place, appended once), 1 for every other failure
// (every output as it was), and the messages that lead a newcomer the
// right way, each with its status.
#include "CliFixture.h"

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

// Damaged gzip input, alone and among plain inputs, appended or replacing,
// one domain or every domain. Cut short: the run completes with status 3,
// and the outputs are what the same run gives over the records before the
// cut. A flipped byte in the deflate data or in the checksum: status 1 and
// every output byte for byte as before.
TEST_F(CliOutcomeTest, DamagedGzipInputCompletesOnlyWhenCutShort)
{
    // The damaged input holds a whole member, then a member cut two bytes
    // into its deflate data (its header, written with -n, has 10 bytes):
    // what decodes is exactly the first member's log.
    const std::string Whole = DomainLog(3000, 1);
    WriteFile(Path("whole.log"), Whole);
    const std::string Member = ReadFile(Gzip(Path("whole.log")));
    WriteFile(Path("tail.log"), DomainLog(500, 2));
    ASSERT_EQ(std::system(("gzip -n '" + Path("tail.log").string() + "'").c_str()), 0);
    const std::string Cut = ReadFile(Path("tail.log.gz")).substr(0, 12);
    const std::size_t Records = 3000;
    WriteFile(Path("a.log"), DomainLog(200, 3));
    WriteFile(Path("b.log"), DomainLog(200, 4));

    std::string FlippedData = Member;
    FlippedData[FlippedData.size() / 2] = static_cast<char>(FlippedData[FlippedData.size() / 2] ^ 0x10);
    std::string FlippedCrc = Member;
    FlippedCrc[FlippedCrc.size() - 8] = static_cast<char>(FlippedCrc[FlippedCrc.size() - 8] ^ 0x01);
    struct TDamage {
        const char* Name;
        std::string Data;
        int Status;
        std::string Reason;
    };
    const TDamage Damages[] = {
        {"cut short", Member + Cut, 3, "unexpected end of gzip stream"},
        {"flipped data byte", FlippedData, 1, ""},
        {"flipped checksum byte", FlippedCrc, 1, "checksum error"},
    };

    for (const TDamage& D : Damages)
        for (const bool Several : {false, true})
            for (const bool Append : {false, true})
                for (const bool EachDomain : {false, true}) {
                    SCOPED_TRACE(std::string(D.Name) + (Several ? ", among several" : ", alone") +
                                 (Append ? ", -a" : ", -f") + (EachDomain ? ", -e" : ", -d"));
                    WriteFile(Path("damaged.log.gz"), D.Data);
                    const auto Call = [&](const std::string& Damaged) {
                        std::vector<std::string> Args = {"-q", Append ? "-a" : "-f"};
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

                    // What the outputs must hold: as before, or as a whole
                    // run over the records before the cut makes them.
                    LayOld(EachDomain);
                    const std::map<std::string, std::string> Before = Tree(Path("out"));
                    if (D.Status == 3) {
                        ASSERT_EQ(Call(Path("whole.log").string()).Status, 0);
                    }
                    const std::map<std::string, std::string> Expected = Tree(Path("out"));
                    ASSERT_NE(Expected.size(), 0u);

                    LayOld(EachDomain);
                    const TResult R = Call(Path("damaged.log.gz").string());
                    EXPECT_EQ(R.Status, D.Status) << R.Err;
                    EXPECT_EQ(R.Out, "");
                    const std::string Name = Path("damaged.log.gz").string();
                    if (D.Status == 3)
                        EXPECT_EQ(R.Err, "varnbrook-split: " + Name + ": " + D.Reason + "\n" +
                                             "varnbrook-split: completed, but " + Name + " was cut short after " +
                                             std::to_string(Records) + " records\n");
                    else if (!D.Reason.empty())
                        EXPECT_EQ(R.Err, "varnbrook-split: " + Name + ": " + D.Reason + "\n");
                    else
                        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Name + ": ")) << R.Err;
                    // Byte for byte, and no temporary file left beside them.
                    EXPECT_EQ(Tree(Path("out")), D.Status == 3 ? Expected : Before);
                }
}
