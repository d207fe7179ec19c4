// Gzip outputs of the split job are series of gzip members: every reader of
// gzip files reads back the records a plain run writes, byte for byte, at
// every level, in both modes, appended to an older file, empty, and with a
// record longer than a member.
#include "Exceptions.h"
#include "MemberWriter.h"
#include "GZipReadBack.h"
#include "GZipStreams.h"
#include "MemoryStream.h"
#include "OutputSet.h"
#include "SplitHelpers.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

namespace {

using GZipReadBack::TMembers;

constexpr std::size_t Member = TGZipMemberWriter::MemberSize;

// gzip -dc, gzread and the job's reader all give Expected; returns the
// members.
TMembers ExpectReadBack(const std::string& Name, const std::string& Expected)
{
    return GZipReadBack::ExpectReadBack(Name, ReadFile(Name), Expected);
}

std::string Gzip(const std::string& Data)
{
    TTempDir Dir;
    WriteFile(Dir / "f", Data);
    return ReadFile(Dir / "f") == Data && std::system(("gzip -n '" + Dir / "f" + "'").c_str()) == 0
               ? ReadFile(Dir / "f.gz")
               : "<gzip failed>";
}

struct TJob {
    std::vector<std::string> Inputs = {};
    std::string Output = {};
    bool Compress = false;
    std::int32_t Level = 6;
    bool EachDomain = false;
    TOutputMode Mode = TOutputMode::omReplace;
    TSplitOptions Options = {};
};

std::string RunJob(const TJob& J)
{
    TPreprocessLog Job;
    ApplyOptions(Job, J.Options);
    Job.FCompressOutput = J.Compress;
    Job.FCompressionLevel = J.Level;
    Job.FEachDomain = J.EachDomain;
    Job.FOutputMode = J.Mode;
    try {
        Job.Run(J.Inputs, J.Output, J.Options.Domain);
    } catch (const Exception& E) {
        return E.Message();
    }
    return "";
}

// Records of Domains, each domain twice as often as the next: the first
// gets most of the log.
std::string DomainLog(std::size_t Size, const std::vector<std::string>& Domains, unsigned Seed)
{
    std::mt19937 Rng(Seed);
    std::string S;
    while (S.size() < Size) {
        std::size_t D = 0;
        while (D + 1 < Domains.size() && Rng() % 3 != 0)
            ++D;
        S += Rec1und1(Domains[D], "/p" + std::to_string(Rng() % 100000)) + "\n";
    }
    return S;
}

// One domain at every level: the output of a plain run, in members of the
// member size, each with the level byte of its level.
TEST(GZipOutput, OneDomainAtEveryLevel)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", MixedLog(Member + Member / 4, 5));
    ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / "plain.log"}), "");
    const std::string Plain = ReadFile(Dir / "plain.log");
    ASSERT_GT(Plain.size(), Member);
    for (std::int32_t Level = 1; Level <= 9; ++Level) {
        SCOPED_TRACE("level " + std::to_string(Level));
        ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / "out.log.gz", .Compress = true, .Level = Level}),
                  "");
        const TMembers Members = ExpectReadBack(Dir / "out.log.gz", Plain);
        ASSERT_EQ(Members.Sizes.size(), 2u);
        EXPECT_EQ(Members.Sizes[0], Member);
        for (const std::string& Header : Members.Headers) // the level byte
            EXPECT_EQ(Header[8], Level == 1 ? '\x04' : Level == 9 ? '\x02' : '\0');
    }
}

// Every domain at the fastest, the default and the best level: each output
// holds what the plain run writes for its domain; one gets several members.
TEST(GZipOutput, EveryDomainAtSeveralLevels)
{
    TTempDir Dir;
    std::vector<std::string> Domains = {"big.example"};
    for (int I = 0; I < 10; ++I)
        Domains.push_back("d" + std::to_string(I) + ".example");
    std::string Log = DomainLog(2 * Member + Member / 4, {"big.example"}, 1);
    for (int Round = 0; Round < 3; ++Round)
        for (const std::string& D : Domains)
            Log += DomainLog(30000, {D}, static_cast<unsigned>(Round + 2));
    WriteFile(Dir / "in.log", Log);
    const std::string Template = "{domain}.log";
    ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / ("plain/" + Template), .EachDomain = true}), "");
    for (const std::int32_t Level : {1, 6, 9}) {
        SCOPED_TRACE("level " + std::to_string(Level));
        std::filesystem::remove_all(Dir / "gz");
        ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / ("gz/" + Template + ".gz"), .Level = Level,
                          .EachDomain = true}),
                  "");
        std::size_t Outputs = 0;
        for (const auto& Entry : std::filesystem::directory_iterator(Dir / "plain")) {
            const std::string Name = Entry.path().filename();
            const TMembers Members = ExpectReadBack(Dir / ("gz/" + Name + ".gz"), ReadFile(Entry.path()));
            EXPECT_EQ(Members.Sizes.size(), Name == "big.example.log" ? 3u : 1u) << Name;
            for (const std::string& Header : Members.Headers) // the level byte
                EXPECT_EQ(Header[8], Level == 1 ? '\x04' : Level == 9 ? '\x02' : '\0');
            ++Outputs;
        }
        EXPECT_EQ(Outputs, Domains.size());
        EXPECT_EQ(static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(Dir / "gz"), {})),
                  Outputs);
    }
}

// The outputs of the every-domain mode under a small budget for the members
// being filled and few open at once: members are ended early and outputs
// let go with members on their way, and each file still holds its own data
// in order.
TEST(GZipOutput, OutputSetEndsMembersEarlyWithinItsBudget)
{
    TTempDir Dir;
    constexpr int Outputs = 12;
    TOutputSetOptions Options;
    Options.Compress = true;
    Options.MemberBudget = Member;
    Options.MaxOpen = 5;
    std::vector<std::string> Data(Outputs);
    std::size_t WholeMembers = 0;
    {
        TOutputSet Set(Options);
        std::mt19937 Rng(3);
        for (int Round = 0; Round < 6; ++Round)
            for (int I = 0; I < Outputs; ++I) {
                const std::size_t Index = Set.Get(Dir / ("o" + std::to_string(I) + ".log"));
                const std::string Piece =
                    DomainLog(Rng() % (I == 0 ? 700000 : 90000), {"d" + std::to_string(Rng() % 9) + ".example"}, static_cast<unsigned>(Rng()));
                Set.Write(Index, Piece.data(), Piece.size());
                Data[I] += Piece;
                EXPECT_LE(Set.OpenCount(), 5u);
            }
        Set.CommitAll();
    }
    std::size_t Members = 0;
    for (int I = 0; I < Outputs; ++I) {
        Members += ExpectReadBack(Dir / ("o" + std::to_string(I) + ".log"), Data[I]).Sizes.size();
        WholeMembers += (Data[I].size() + Member - 1) / Member;
    }
    EXPECT_GT(Members, WholeMembers);
}

// Appending to an older gzip file of one member, made by gzip: the new
// members follow it, in both modes. A run that fails (a damaged input)
// leaves it as it was.
TEST(GZipOutput, AppendedAfterAnOlderSingleMemberFile)
{
    TTempDir Dir;
    const std::string Older = Rec1und1("example.com", "/old") + "\r\n";
    const std::string OlderGz = Gzip(Older);
    WriteFile(Dir / "in.log", DomainLog(Member + Member / 3, {"example.com"}, 9));
    std::string Bad = Gzip(ReadFile(Dir / "in.log"));
    Bad[Bad.size() - 6] ^= 0x55; // the CRC-32
    WriteFile(Dir / "bad.log.gz", Bad);

    for (const bool Each : {false, true}) {
        SCOPED_TRACE(Each ? "every domain" : "one domain");
        TJob J{.Inputs = {Dir / "in.log"}, .Output = Each ? Dir / "plain/{domain}.log" : Dir / "plain/example.com.log",
               .EachDomain = Each};
        std::filesystem::create_directories(Dir / "plain");
        ASSERT_EQ(RunJob(J), "");
        const std::string Added = ReadFile(Dir / "plain/example.com.log");
        ASSERT_GT(Added.size(), Member);

        const std::string Out = Dir / "out/example.com.log.gz";
        std::filesystem::create_directories(Dir / "out");
        WriteFile(Out, OlderGz);
        J.Output = Each ? Dir / "out/{domain}.log.gz" : Out;
        J.Compress = !Each; // every domain: gzip by the name
        J.Mode = TOutputMode::omAppend;
        J.Inputs = {Dir / "bad.log.gz"};
        EXPECT_EQ(RunJob(J), "checksum error");
        EXPECT_TRUE(ReadFile(Out) == OlderGz);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir / "out"), {}), 1);

        J.Inputs = {Dir / "in.log"};
        ASSERT_EQ(RunJob(J), "");
        EXPECT_TRUE(ReadFile(Out).starts_with(OlderGz));
        EXPECT_EQ(ExpectReadBack(Out, Older + Added).Sizes.size(), 3u); // the older one and two new
        std::filesystem::remove_all(Dir / "out");
        std::filesystem::remove_all(Dir / "plain");
    }
}

// No record kept: a valid empty gzip file, the shortest there is. A record
// longer than a member spans members.
TEST(GZipOutput, EmptyOutputAndARecordLongerThanAMember)
{
    TTempDir Dir;
    const std::string Long = Rec1und1("example.com", "/" + std::string(2 * Member + 99, 'x'));
    WriteFile(Dir / "in.log", Rec1und1("other.org") + "\n" + Long + "\n" + Rec1und1("example.com", "/after") + "\n");
    TSplitOptions Filter{.FilterDomain = true, .Domain = "nowhere.example"};
    ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / "empty.gz", .Compress = true, .Options = Filter}), "");
    EXPECT_EQ(ReadFile(Dir / "empty.gz"), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0e\x03\0\0\0\0\0\0\0\0\0", 20));
    EXPECT_EQ(ExpectReadBack(Dir / "empty.gz", "").Sizes.size(), 1u);

    Filter.Domain = "example.com";
    ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / "plain.log", .Options = Filter}), "");
    ASSERT_EQ(RunJob({.Inputs = {Dir / "in.log"}, .Output = Dir / "long.gz", .Compress = true, .Options = Filter}), "");
    const std::string Plain = ReadFile(Dir / "plain.log");
    ASSERT_GT(Plain.size(), 2 * Member);
    EXPECT_EQ(ExpectReadBack(Dir / "long.gz", Plain).Sizes.size(), 3u);
}

} // namespace
