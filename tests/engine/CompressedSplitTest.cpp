// The split job over zstd, xz and bzip2 inputs written by the real
// programs, and its zstd outputs read back by the real zstd: every mode
// gives what it gives for the plain text; an input cut short gives complete
// outputs, then the cut-short outcome naming it, and a damaged one fails
// naming it.
#include "Exceptions.h"
#include "InputCutShort.h"
#include "OutputSet.h"
#include "RealCompressors.h"
#include "SplitHelpers.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

namespace {

namespace fs = std::filesystem;
using RealCompressors::Filter;

struct TMode {
    const char* Name;
    bool EachDomain = false;
    bool Merge = false;
    std::string Domain = {}; // one domain when set
};

const TMode Modes[] = {
    {"one domain", false, false, "site1.example"},
    {"every domain", true},
    {"every domain, merged", true, true},
};

// Runs Mode over Inputs into Output (a template in the every-domain mode);
// returns the failure's message, or "".
std::string RunMode(const TMode& Mode, const std::vector<std::string>& Inputs, const std::string& Output,
                    bool Zstd = false, TOutputMode OutputMode = TOutputMode::omReplace)
{
    TPreprocessLog Job;
    Job.FProvider = "1und1";
    Job.FFilterDomain = !Mode.EachDomain;
    Job.FMixDomains = true;
    Job.FEachDomain = Mode.EachDomain;
    Job.FMergeInputs = Mode.Merge;
    Job.FCompressOutput = Zstd && !Mode.EachDomain; // every-domain outputs are zstd by their name
    Job.FZstdOutput = Zstd;
    Job.FOutputMode = OutputMode;
    try {
        Job.Run(Inputs, Output, Mode.Domain);
    } catch (const EAbort&) {
        throw;
    } catch (const Exception& E) {
        return E.Message();
    }
    return "";
}

// Every file under Folder by its name relative to it, read by Read.
std::map<std::string, std::string> Tree(const std::string& Folder,
                                        std::string (*Read)(const std::string&) = ReadFile)
{
    std::map<std::string, std::string> Files;
    for (const auto& Entry : fs::recursive_directory_iterator(Folder))
        if (Entry.is_regular_file())
            Files[fs::relative(Entry.path(), Folder).string()] = Read(Entry.path().string());
    return Files;
}

std::string Zst(const std::string& Data) { return Filter("zstd -q -c", Data); }

const std::string Log = RealCompressors::LogLines(3 << 19, 21); // compressed, many chunks of twice its size
const std::string Half1 = Log.substr(0, Log.find('\n', Log.size() / 2) + 1);
const std::string Half2 = Log.substr(Half1.size());

// Each kind, as its program writes it, in every mode: the outputs of the
// plain text, and nothing to report.
TEST(CompressedSplit, EveryKindSplitsAsItsText)
{
    TTempDir Dir;
    WriteFile(Dir / "a.log", Half1);
    WriteFile(Dir / "b.log", Half2);
    const struct {
        const char* Kind;
        std::string A, B; // the two halves as stored
    } Kinds[] = {
        {"zstd in frames", Zst(Half1.substr(0, 1000)) + Zst("") + Zst(Half1.substr(1000)), Filter("zstd -q -c --long=27", Half2)},
        {"xz in blocks", Filter("xz -q -c -1 --block-size=300KiB", Half1) + std::string(4, '\0'), Filter("xz -q -c -1", Half2)},
        {"bzip2 in streams", Filter("bzip2 -q -c -1", Half1), Filter("bzip2 -q -c -1", Half2.substr(0, 5)) + Filter("bzip2 -q -c", Half2.substr(5))},
    };
    for (const TMode& Mode : Modes) {
        SCOPED_TRACE(Mode.Name);
        const std::string Plain = Dir / "plain";
        ASSERT_EQ(RunMode(Mode, {Dir / "a.log", Dir / "b.log"}, Mode.EachDomain ? Plain + "/{domain}.log" : Plain), "");
        const auto Expected = Mode.EachDomain ? Tree(Plain) : std::map<std::string, std::string>{{"", ReadFile(Plain)}};
        for (const auto& K : Kinds) {
            SCOPED_TRACE(K.Kind);
            WriteFile(Dir / "a", K.A);
            WriteFile(Dir / "b", K.B);
            const std::string Out = Dir / "out";
            fs::remove_all(Out);
            EXPECT_EQ(RunMode(Mode, {Dir / "a", Dir / "b"}, Mode.EachDomain ? Out + "/{domain}.log" : Out), "");
            const auto Got = Mode.EachDomain ? Tree(Out) : std::map<std::string, std::string>{{"", ReadFile(Out)}};
            EXPECT_TRUE(Got == Expected);
        }
        fs::remove_all(Plain);
    }
}

// A compressed input cut short is split as far as it reads; the run goes on
// with the next input, puts the outputs in place, then ends with
// EInputCutShort naming the input and the records read from it. A damaged
// one, or one followed by bytes that are no compressed data, fails the run
// naming the input and the reason, and nothing is written.
TEST(CompressedSplit, CutShortCompletesDamageChangesNothing)
{
    TTempDir Dir;
    std::string Cut = Zst(Half1);
    Cut.resize(Cut.size() / 2);
    std::string Flipped = Filter("xz -q -c -1", Half2);
    Flipped[Flipped.size() / 2] = static_cast<char>(Flipped[Flipped.size() / 2] ^ 0x01);
    WriteFile(Dir / "cut.log.zst", Cut);
    WriteFile(Dir / "flipped.log.xz", Flipped);
    WriteFile(Dir / "garbage.log.bz2", Filter("bzip2 -q -c -1", Half2) + "junk");
    const std::string Last = "192.0.2.9 - - [16/Dec/2026:23:59:59 +0100] \"GET /last HTTP/1.1\" 200 1 site1.example \"-\" \"-\"\n";
    WriteFile(Dir / "tail.log", Last);
    const std::int64_t HalfRecords = std::count(Half1.begin(), Half1.end(), '\n');
    for (const TMode& Mode : Modes) {
        SCOPED_TRACE(Mode.Name);
        const std::string Out = Dir / "out";
        const std::string Output = Mode.EachDomain ? Out + "/{domain}.log" : Out;
        fs::remove_all(Out);
        TPreprocessLog Job;
        Job.FProvider = "1und1";
        Job.FFilterDomain = !Mode.EachDomain;
        Job.FEachDomain = Mode.EachDomain;
        Job.FMergeInputs = Mode.Merge;
        try {
            Job.Run({Dir / "cut.log.zst", Dir / "tail.log"}, Output, Mode.Domain);
            ADD_FAILURE() << "a cut input must not pass for whole";
        } catch (const EInputCutShort& E) {
            ASSERT_EQ(E.Inputs().size(), 1u);
            EXPECT_EQ(E.Inputs()[0].Name, Dir / "cut.log.zst");
            EXPECT_EQ(E.Inputs()[0].Reason, "unexpected end of zstd stream");
            EXPECT_GT(E.Inputs()[0].Records, HalfRecords / 4);
            EXPECT_LT(E.Inputs()[0].Records, HalfRecords);
            EXPECT_EQ(E.Message(), Dir / "cut.log.zst: unexpected end of zstd stream");
        }
        // Every output is in place and complete: the last input's record too.
        const std::string Site1 = ReadFile(Mode.EachDomain ? Out + "/site1.example.log" : Out);
        EXPECT_TRUE(Site1.ends_with("\"GET /last HTTP/1.1\" 200 1 \"-\" \"-\"\r\n")) << Site1.substr(Site1.size() - 100);

        for (const auto& [Damaged, Reason] : {std::pair<std::string, std::string>{"flipped.log.xz", "xz: "},
                                              {"garbage.log.bz2", "trailing garbage after the compressed data"}}) {
            SCOPED_TRACE(Damaged);
            fs::remove_all(Out);
            const std::string Message = RunMode(Mode, {Dir / "tail.log", Dir / Damaged, Dir / "tail.log"}, Output);
            EXPECT_TRUE(Message.starts_with(Dir / Damaged + ": " + Reason)) << Message;
            EXPECT_TRUE(!fs::exists(Out) || (Mode.EachDomain && Tree(Out).empty())) << "nothing written";
        }
    }
}

// zstd outputs, read back by the real zstd, hold what the plain run writes,
// in every mode and when added to older files.
TEST(CompressedSplit, ZstdOutputsReadBackAsThePlainRun)
{
    TTempDir Dir;
    WriteFile(Dir / "a.log", Half1);
    WriteFile(Dir / "b.log.zst", Zst(Half2));
    const std::vector<std::string> Inputs = {Dir / "a.log", Dir / "b.log.zst"};
    for (const TMode& Mode : Modes) {
        SCOPED_TRACE(Mode.Name);
        const std::string Plain = Dir / "plain", Out = Dir / "out";
        fs::remove_all(Plain);
        fs::remove_all(Out);
        const std::string PlainName = Mode.EachDomain ? Plain + "/{domain}.log" : Plain;
        const std::string OutName = Mode.EachDomain ? Out + "/{domain}.log.zst" : Out + ".zst";
        ASSERT_EQ(RunMode(Mode, Inputs, PlainName), "");
        ASSERT_EQ(RunMode(Mode, Inputs, OutName, true), "");
        // Added to: a second run in append mode writes frames after the old.
        ASSERT_EQ(RunMode(Mode, Inputs, PlainName, false, TOutputMode::omAppend), "");
        ASSERT_EQ(RunMode(Mode, Inputs, OutName, true, TOutputMode::omAppend), "");
        if (!Mode.EachDomain) {
            EXPECT_TRUE(RealCompressors::ZstdDc(OutName) == ReadFile(Plain));
            fs::remove(OutName);
            continue;
        }
        std::map<std::string, std::string> Expected;
        for (const auto& [Name, Data] : Tree(Plain))
            Expected[Name + ".zst"] = Data;
        const auto Got = Tree(Out, [](const std::string& Name) { return RealCompressors::ZstdDc(Name); });
        EXPECT_EQ(Got.size(), Expected.size());
        EXPECT_TRUE(Got == Expected);
    }
}

} // namespace
