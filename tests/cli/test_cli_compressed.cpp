// varnbrook-split over logs compressed by the real gzip, zstd, xz and bzip2,
// through every way in, and with zstd output read back by the real zstd;
// and logs rotated by the real logrotate with zstd.
#include "CliFixture.h"
#include "RealCompressors.h"

#include <sys/stat.h>

using namespace cli_test;
using RealCompressors::Filter;

namespace {

class CliCompressedTest : public CliTest {
protected:
    // Runs the program and expects success.
    TResult RunOk(const TInvocation& Call)
    {
        TResult R = Run(Call);
        EXPECT_EQ(R.Status, 0) << R.Err;
        return R;
    }
    TResult RunOk(std::vector<std::string> Args) { return RunOk(Plain(std::move(Args))); }
    std::string P(const std::string& Name) const { return Path(Name).string(); }
};

const std::string Log = RealCompressors::LogLines(3 << 20, 33);

using RealCompressors::Kinds;

// Every kind, by its name, without one, through standard input and through
// a FIFO: what the plain log gives, in one and in every domain's files.
TEST_F(CliCompressedTest, EveryKindThroughEveryWayIn)
{
    WriteFile(Path("in.log"), Log);
    RunOk({"-m", "-d", "site2.example", P("in.log"), P("ref.log")});
    RunOk({"-e", P("in.log"), P("ref/{domain}.log")});
    const std::string Expected = ReadFile(Path("ref.log"));
    const auto ExpectedTree = Tree(Path("ref"));
    ASSERT_GT(Expected.size(), 100000u);
    ASSERT_EQ(ExpectedTree.size(), 10u); // five sites and their www. twins
    for (const auto& Kind : Kinds) {
        SCOPED_TRACE(Kind.Extension);
        const std::string Named = P(std::string("in.log") + Kind.Extension);
        WriteFile(Named, Filter(Kind.Command, Log));
        fs::copy_file(Named, Path("in.bin"), fs::copy_options::overwrite_existing);
        for (const std::string& In : {Named, P("in.bin")}) {
            RunOk({"-f", "-m", "-d", "site2.example", In, P("out.log")});
            EXPECT_TRUE(ReadFile(Path("out.log")) == Expected) << In;
        }
        RunOk(Redirected({"-f", "-m", "-d", "site2.example", "-", P("out.log")}, Named));
        EXPECT_TRUE(ReadFile(Path("out.log")) == Expected) << "standard input";
        ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
        TInvocation ViaFifo = Plain({"-f", "-e", P("fifo"), P("out/{domain}.log")});
        ViaFifo.Shell = "cat '" + Named + "' > '" + P("fifo") + "' &";
        RunOk(ViaFifo);
        EXPECT_TRUE(Tree(Path("out")) == ExpectedTree) << "every domain from a FIFO";
        fs::remove(Path("fifo"));
    }
    // The four kinds merged: each holds a quarter of the records of the
    // same times, so the merge gives the plain inputs' merge.
    std::vector<std::string> Plains = {"--merge", "-e"}, Packed = {"--merge", "-e", "-f"};
    for (std::size_t I = 0; I < 4; ++I) {
        const std::string Part = RealCompressors::LinesInTurn(Log, 4, I);
        WriteFile(Path("part" + std::to_string(I)), Part);
        WriteFile(Path("part" + std::to_string(I) + Kinds[I].Extension), Filter(Kinds[I].Command, Part));
        Plains.push_back(P("part" + std::to_string(I)));
        Packed.push_back(P("part" + std::to_string(I) + Kinds[I].Extension));
    }
    Plains.push_back(P("merged-ref/{domain}.log"));
    Packed.push_back(P("merged/{domain}.log"));
    RunOk(Plains);
    RunOk(Packed);
    EXPECT_TRUE(Tree(Path("merged")) == Tree(Path("merged-ref")));
}

// zstd output by name or by --zstd, at its levels, in every mode, and added
// to: the real zstd reads back what the plain run writes.
TEST_F(CliCompressedTest, ZstdOutputsReadBackAsThePlainRun)
{
    WriteFile(Path("in.log"), Log);
    RunOk({"-d", "site1.example", P("in.log"), P("ref.log")});
    const std::string Expected = ReadFile(Path("ref.log"));
    const std::vector<std::vector<std::string>> Calls = {
        {"-d", "site1.example", P("in.log"), P("out.zst")},
        {"-d", "site1.example", "--zstd", P("in.log"), P("out.log")},
        {"-d", "site1.example", "--level", "19", P("in.log"), P("out.zst")},
        {"-d", "site1.example", "-1", P("in.log"), P("out.zst")},
    };
    for (const auto& Args : Calls) {
        const std::string Out = Args.back();
        fs::remove(Out);
        RunOk(Args);
        EXPECT_TRUE(RealCompressors::ZstdDc(Out) == Expected) << Args[2] << " " << Args[3];
    }
    // Added to: the new frames after the old ones.
    RunOk({"-a", "-d", "site1.example", P("in.log"), P("out.zst")});
    EXPECT_TRUE(RealCompressors::ZstdDc(P("out.zst")) == Expected + Expected);

    // Every domain, by the template's name and by --zstd.
    RunOk({"-e", P("in.log"), P("ref/{domain}.log")});
    RunOk({"-e", P("in.log"), P("zst/{domain}.log.zst")});
    RunOk({"-e", "--zstd", P("in.log"), P("opt/{domain}.log")});
    for (const auto& [Name, Data] : Tree(Path("ref"))) {
        EXPECT_TRUE(RealCompressors::ZstdDc(P("zst/" + Name + ".zst")) == Data) << Name;
        EXPECT_TRUE(RealCompressors::ZstdDc(P("opt/" + Name)) == Data) << Name;
    }
}

TEST_F(CliCompressedTest, KindsThatDisagreeAreUsageErrors)
{
    WriteFile(Path("in.log"), Log1und1);
    const struct {
        std::vector<std::string> Args;
        std::string Message;
    } Cases[] = {
        {{"--zstd", "out.gz"}, "--zstd writes zstd, but OUTPUT ends in .gz"},
        {{"-z", "out.zst"}, "--compress writes gzip, but OUTPUT ends in .zst"},
        {{"-z", "--zstd", "out"}, "--compress and --zstd exclude each other"},
        {{"out.xz"}, "xz is read, not written: OUTPUT may be plain, gzip (.gz) or zstd (.zst)"},
        {{"-e", "{domain}.log.bz2"}, "bzip2 is read, not written: OUTPUT may be plain, gzip (.gz) or zstd (.zst)"},
        {{"--level", "12", "out.gz"}, "the --level of gzip output is 1 to 9"},
        {{"--level", "20", "out.zst"}, "--level: Value 20 not in range 1 to 19"},
    };
    for (const auto& Case : Cases) {
        std::vector<std::string> Args = {"-p", "none", P("in.log")};
        Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
        Args.back() = P(Args.back());
        const TResult R = Run(Args);
        EXPECT_EQ(R.Status, 2) << Case.Message;
        EXPECT_TRUE(R.Err.starts_with("varnbrook-split: " + Case.Message + "\n")) << R.Err;
    }
    // --level 12 is fine for zstd, and plain output takes no level at all.
    RunOk({"-p", "none", "--level", "12", P("in.log"), P("out.zst")});
    RunOk({"-p", "none", "--level", "12", P("in.log"), P("out.log")});
}

// A name that lies fails before anything is written. (Inputs cut short or
// damaged, of every kind, are in test_cli_outcomes.cpp.)
TEST_F(CliCompressedTest, NamesThatLieFailBeforeAnythingIsWritten)
{
    WriteFile(Path("plain.zst"), Log);
    const TResult R = Run({"-p", "none", P("plain.zst"), P("out.log")});
    EXPECT_EQ(R.Status, 1);
    EXPECT_EQ(R.Err, "varnbrook-split: " + P("plain.zst") + ": no zstd stream\n");
    EXPECT_FALSE(fs::exists(Path("out.log")));
}

// logrotate rotates a log three times, compressing with zstd a day late;
// the rotated logs and the current one, split in order, hold every record
// written, once.
TEST_F(CliCompressedTest, LogsRotatedByLogrotateWithZstd)
{
    ::chmod(FDir.c_str(), 0755); // logrotate refuses folders others may write to
    const std::string Config = P("logrotate.conf");
    WriteFile(Config, P("access.log") + " {\n"
                                        "    rotate 5\n"
                                        "    compress\n"
                                        "    compresscmd /usr/bin/zstd\n"
                                        "    uncompresscmd /usr/bin/unzstd\n"
                                        "    compressext .zst\n"
                                        "    delaycompress\n"
                                        "}\n");
    const std::string Rotate = "logrotate -f -s '" + P("logrotate.state") + "' '" + Config + "' 2>&1";
    std::string All;
    for (int Round = 0; Round < 4; ++Round) {
        const std::string Records = RealCompressors::LogLines(200000, static_cast<unsigned>(Round + 40));
        std::ofstream(Path("access.log"), std::ios::app | std::ios::binary) << Records;
        All += Records;
        if (Round < 3) {
            const std::string Said = RealCompressors::Output(Rotate);
            ASSERT_EQ(Said, "") << "logrotate: " << Said;
        }
    }
    ASSERT_TRUE(fs::exists(Path("access.log.3.zst")) && fs::exists(Path("access.log.2.zst")) &&
                fs::exists(Path("access.log.1")));
    WriteFile(Path("all.log"), All);
    RunOk({"-e", P("all.log"), P("ref/{domain}.log")});
    RunOk({"-e", P("access.log.3.zst"), P("access.log.2.zst"), P("access.log.1"), P("access.log"),
           P("out/{domain}.log.zst")});
    const auto Expected = Tree(Path("ref"));
    ASSERT_EQ(Expected.size(), 10u);
    for (const auto& [Name, Data] : Expected)
        EXPECT_TRUE(RealCompressors::ZstdDc(P("out/" + Name + ".zst")) == Data) << Name;
}

} // namespace
