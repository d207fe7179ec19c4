/*
 * Tests that the split job reads gzip input and writes gzip or plain output with the same results
 * as a plain run. The real gzip program is used on both sides: WriteGzip makes the inputs and
 * Gunzip checks the outputs, so the job is always measured against another reader and writer.
 * RunJob runs one TPreprocessLog job and returns its error message and counters rather than
 * throwing, so each test can compare them with what Expect computes for the decompressed text.
 * Every test works inside its own TTempDir, and some tests count the files left there.
 */
#include "Exceptions.h"
#include "FileStream.h"
#include "SplitHelpers.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

// Compresses Data with the real gzip program into Name.
void WriteGzip(const std::string& Name, const std::string& Data, const std::string& Options = "-n")
{
    // The source goes beside the target and is removed again, so the directory holds only the gzip
    // file; DamagedInputs relies on this when it expects exactly one entry.
    WriteFile(Name + ".src", Data);
    // An ASSERT in a void helper only returns from the helper, so the calling test goes on and
    // records the failure.
    ASSERT_EQ(std::system(("gzip -c " + Options + " '" + Name + ".src' > '" + Name + "'").c_str()), 0);
    std::filesystem::remove(Name + ".src");
}

// The content of a gzip file as the real gzip program reads it; Ok tells
// whether gzip found it sound.
std::string Gunzip(const std::string& Name, bool* Ok = nullptr)
{
    std::string Out;
    // Errors from gzip are discarded; whether the file was sound is taken only from the exit
    // status that pclose returns.
    FILE* P = popen(("gzip -dc '" + Name + "' 2>/dev/null").c_str(), "r");
    char Buf[65536];
    std::size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0)
        Out.append(Buf, N);
    const int Status = pclose(P);
    if (Ok)
        *Ok = Status == 0;
    return Out;
}

struct TRun {
    // The counters are read after Run even when it throws, so a failed run still shows how far it
    // got; -1 is left only if that read never happens.
    std::int64_t Analysed = -1, Found = -1;
    std::string Error; // the message of a failed run
};

TRun RunJob(const std::string& In, const std::string& Out, bool Compress, TSplitOptions O = {})
{
    TPreprocessLog Job;
    ApplyOptions(Job, O);
    Job.FCompressOutput = Compress;
    TRun R;
    try {
        Job.Run(In, Out, O.Domain);
    } catch (const Exception& E) {
        R.Error = E.Message();
    }
    // This runs whether or not Run threw, which is what lets the truncation test compare Found
    // against the partial output.
    R.Analysed = Job.FAnalysedRecords;
    R.Found = Job.FFoundRecords;
    return R;
}

// Built once and shared by every test that uses it; each test only reads it.
const std::string Log = MixedLog(300000, 42);

TEST(GZipSplit, PlainOrGzipInputAndOutput)
{
    const TExpected E = Expect(Log);
    for (bool GzIn : {false, true})
        for (bool GzOut : {false, true}) {
            SCOPED_TRACE(std::string(GzIn ? "gzip" : "plain") + " to " + (GzOut ? "gzip" : "plain"));
            TTempDir Dir;
            const std::string In = Dir / (GzIn ? "in.log.gz" : "in.log");
            GzIn ? WriteGzip(In, Log) : WriteFile(In, Log);
            const TRun R = RunJob(In, Dir / "out", GzOut);
            EXPECT_EQ(R.Error, "");
            EXPECT_EQ(R.Analysed, E.Analysed);
            EXPECT_EQ(R.Found, E.Found);
            bool Sound = false;
            // Sound stays false for plain output and is checked only when the output is gzip.
            const std::string Out = GzOut ? Gunzip(Dir / "out", &Sound) : ReadFile(Dir / "out");
            EXPECT_TRUE(Out == E.Output);
            if (GzOut) {
                EXPECT_TRUE(Sound);
            }
        }
}

// The first bytes decide, whatever the name; only a name ending exactly in
// ".gz" insists on gzip.
TEST(GZipSplit, GzipIsToldByItsFirstBytes)
{
    TTempDir Dir;
    for (const char* Name : {"log.GZ", "log.bin", "log"}) {
        SCOPED_TRACE(Name);
        // The same gzip content is read under each name, including ".GZ", which differs from ".gz"
        // only in case; then plain text under the same name is read as plain. In both cases "\n"
        // comes out as "\r\n".
        WriteGzip(Dir / Name, "a\nb\n");
        TRun R = RunJob(Dir / Name, Dir / "out", false);
        EXPECT_EQ(R.Error, "");
        EXPECT_EQ(ReadFile(Dir / "out"), "a\r\nb\r\n");
        WriteFile(Dir / Name, "plain\n");
        R = RunJob(Dir / Name, Dir / "out", false);
        EXPECT_EQ(R.Error, "");
        EXPECT_EQ(ReadFile(Dir / "out"), "plain\r\n");
    }
}

TEST(GZipSplit, DecompressedChunkSeamsKeepLinesWhole)
{
    // About 20 000 compressed bytes: read in chunks of 65 536 decompressed bytes.
    std::string Text;
    std::mt19937 Rng(5);
    while (Text.size() < 400000) {
        Text += Rec1und1(std::to_string(Rng() % 1000) + ".example.com", "/p" + std::to_string(Rng() % 100000));
        Text += (Rng() % 3 == 0) ? "\r\n" : "\n";
    }
    TTempDir Dir;
    // Level 1 keeps the compressed size inside the 16 384 to 32 768 window asserted below. That
    // window maps to 65 536-byte chunks, so about 400 000 decompressed bytes cross six chunk
    // seams, and the mixed "\n" and "\r\n" endings move where the seams fall.
    WriteGzip(Dir / "in.gz", Text, "-n -1");
    const auto Compressed = std::filesystem::file_size(Dir / "in.gz");
    ASSERT_GT(Compressed, 16384u);
    ASSERT_LE(Compressed, 32768u);
    ASSERT_EQ(TPreprocessLog::ChunkSizeFor(static_cast<std::int64_t>(Compressed)), 65536);
    const TRun R = RunJob(Dir / "in.gz", Dir / "out", false);
    EXPECT_EQ(R.Error, "");
    EXPECT_TRUE(ReadFile(Dir / "out") == Expect(Text).Output);
    EXPECT_EQ(R.Analysed, Expect(Text).Analysed);
}

// A prefetched chunk is split in place with the carried line put before it,
// unless that line outgrew the room there; runs of short lines, lines longer
// than that room and lines longer than a chunk must follow each other.
TEST(GZipSplit, LongLinesBetweenShortOnes)
{
    std::string Text;
    std::mt19937 Rng(9);
    // 65 530 is just under a chunk of 65 536, 65 540 just over it, and 140 000 and 300 000 span
    // several chunks. Each long line comes after 200 short ones.
    for (const std::size_t Long : {70000u, 20000u, 300000u, 65530u, 65540u, 140000u, 1000u}) {
        for (int I = 0; I < 200; ++I)
            Text += Rec1und1(std::to_string(Rng() % 50) + ".example.com", "/p" + std::to_string(Rng() % 1000)) + "\n";
        Text += Rec1und1("example.com", "/" + std::string(Long, 'a' + static_cast<char>(Rng() % 26))) + "\r\n";
    }
    TTempDir Dir;
    WriteGzip(Dir / "in.gz", Text);
    const TExpected E = Expect(Text);
    const TRun R = RunJob(Dir / "in.gz", Dir / "out", false);
    EXPECT_EQ(R.Error, "");
    EXPECT_TRUE(ReadFile(Dir / "out") == E.Output);
    EXPECT_EQ(R.Analysed, E.Analysed);
    EXPECT_EQ(R.Found, E.Found);
}

TEST(GZipSplit, EmptyContent)
{
    TTempDir Dir;
    WriteGzip(Dir / "in.gz", "");
    const TRun Plain = RunJob(Dir / "in.gz", Dir / "out.log", false);
    EXPECT_EQ(Plain.Error, "");
    EXPECT_EQ(Plain.Analysed, 0);
    EXPECT_EQ(Plain.Found, 0);
    EXPECT_EQ(ReadFile(Dir / "out.log"), "");
    const TRun Gz = RunJob(Dir / "in.gz", Dir / "out.gz", true);
    EXPECT_EQ(Gz.Error, "");
    // Twenty bytes, the whole file, must match exactly, even though no record was written.
    EXPECT_EQ(ReadFile(Dir / "out.gz"), std::string("\x1f\x8b\x08\0\0\0\0\0\0\x0e\x03\0\0\0\0\0\0\0\0\0", 20));
}

// A damaged log fails where the damage is met; what was split before it is
// not kept, and no output or temporary file is left behind.
TEST(GZipSplit, DamagedInputs)
{
    const std::string Big = MixedLog(200000, 9); // several chunks of 65 536 bytes
    struct Case {
        const char* Name;
        std::function<void(std::string&)> Damage;
        std::string Error;
    };
    // With -n the header is the 10 fixed bytes, so bytes 10 and 11 begin the deflate data. The
    // gzip trailer is the CRC-32 followed by the 4-byte size, so size-8 flips a CRC byte and
    // size-1 flips a size byte.
    const Case Cases[] = {
        {"wrong CRC", [](std::string& G) { G[G.size() - 8] ^= 1; }, "checksum error"},
        {"wrong size", [](std::string& G) { G[G.size() - 1] ^= 1; }, "uncompressed size error"},
        {"cut inside the trailer", [](std::string& G) { G.resize(G.size() - 3); }, "Stream read error"},
        {"not gzip", [](std::string& G) { G = "plain text\n"; }, "no gzip stream"},
        {"empty file", [](std::string& G) { G.clear(); }, "Stream read error"},
        {"damaged deflate data", [](std::string& G) { G[10] = '\xff'; G[11] = '\xff'; }, "data error"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        TTempDir Dir;
        WriteGzip(Dir / "in.gz", Big, "-n -1");
        std::string G = ReadFile(Dir / "in.gz");
        C.Damage(G);
        WriteFile(Dir / "in.gz", G);
        const TRun R = RunJob(Dir / "in.gz", Dir / "out.log", false);
        EXPECT_EQ(R.Error, C.Error);
        // Neither out.log nor any temporary file may remain, only in.gz.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1) << "only the input is left";
        // Whatever happened, the files are free again.
        EXPECT_NO_THROW(TFileStream(Dir / "in.gz", TFileMode::fmCreate));
    }
}

TEST(GZipSplit, EveryMemberIsRead)
{
    TTempDir Dir;
    WriteGzip(Dir / "a.gz", "first\nsecond half of a li");
    // Passing "-c" replaces the default "-n", so this member stores the file name in its header
    // and has a longer header than a.gz.
    WriteGzip(Dir / "b.gz", "ne\nthird\n", "-c");
    WriteFile(Dir / "in.gz", ReadFile(Dir / "a.gz") + ReadFile(Dir / "b.gz"));
    TRun R = RunJob(Dir / "in.gz", Dir / "out", false);
    EXPECT_EQ(R.Error, "");
    // A line cut between two members is joined into one record, giving 3 analysed records.
    EXPECT_EQ(ReadFile(Dir / "out"), "first\r\nsecond half of a line\r\nthird\r\n");
    EXPECT_EQ(R.Analysed, 3);

    // Bytes after the last member that are no member (zero padding) end the input.
    WriteFile(Dir / "in.gz", ReadFile(Dir / "a.gz") + std::string(100, '\0'));
    R = RunJob(Dir / "in.gz", Dir / "out", false);
    EXPECT_EQ(R.Error, "");
    // The last, unterminated line is still written and given "\r\n".
    EXPECT_EQ(ReadFile(Dir / "out"), "first\r\nsecond half of a li\r\n");

    // A second member with a broken header fails like the first would.
    WriteFile(Dir / "in.gz", ReadFile(Dir / "a.gz") + "\x1f\x8b\x07");
    // The method byte 7 is not deflate, which is 8, so the second header is rejected as soon as it
    // is read.
    EXPECT_EQ(RunJob(Dir / "in.gz", Dir / "out", false).Error, "no deflate compression");
}

TEST(GZipSplit, TruncatedInputIsSplitAsFarAsItGoesThenReported)
{
    const std::string Big = MixedLog(300000, 3);
    TTempDir Dir;
    WriteGzip(Dir / "in.gz", Big);
    std::string G = ReadFile(Dir / "in.gz");
    // Cutting the compressed file in half ends the stream in mid-deflate, after many chunks have
    // already been split.
    G.resize(G.size() / 2);
    WriteFile(Dir / "in.gz", G);
    for (bool Compress : {false, true}) {
        SCOPED_TRACE(Compress ? "gzip output" : "plain output");
        const TRun R = RunJob(Dir / "in.gz", Dir / "out", Compress);
        EXPECT_EQ(R.Error, "unexpected end of gzip stream");
        bool Sound = true;
        const std::string Out = Compress ? Gunzip(Dir / "out", &Sound) : ReadFile(Dir / "out");
        EXPECT_TRUE(Sound) << "the output is a complete gzip member";
        EXPECT_GT(Out.size(), Big.size() / 4);
        // Every record that decoded is there; the last, cut one too.
        EXPECT_EQ(R.Found, Expect(Out).Found);
        const std::string Whole = Expect(Big).Output;
        // The search starts three bytes before the end so it skips the final "\r\n" of the cut
        // record. For Out = "a\r\nbc\r\n", rfind from 4 finds 1, and only "a" is compared with the
        // whole expected output.
        const std::size_t LastBreak = Out.rfind("\r\n", Out.size() - 3);
        EXPECT_EQ(Whole.compare(0, LastBreak, Out, 0, LastBreak), 0);
    }
}

TEST(GZipSplit, WriteFailureWhileTheNextChunkIsInflatedEndsCleanly)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    TTempDir Dir;
    // Three MiB at level 1 gives many chunks, so a write can fail while a later chunk is being
    // inflated.
    WriteGzip(Dir / "in.gz", MixedLog(3 << 20, 4), "-n -1");
    for (bool Compress : {false, true}) {
        const TRun R = RunJob(Dir / "in.gz", "/dev/full", Compress);
        // Both output modes must give the same message, which holds the path and the system's
        // error text.
        EXPECT_EQ(R.Error, "Stream write error: /dev/full: No space left on device");
    }
    // Opening the input for creation after the failure shows that the failed run released it.
    EXPECT_NO_THROW(TFileStream(Dir / "in.gz", TFileMode::fmCreate));
}

TEST(GZipSplit, FiltersWorkOnGzipInput)
{
    const std::string Text = Rec1und1("www.example.com") + "\n" + Rec1und1("other.org") + "\n" +
                             Rec1und1("example.com", "http://example.com/x") + "\n";
    TTempDir Dir;
    WriteGzip(Dir / "in.log.gz", Text);
    // Two of the three records are kept and other.org is dropped. No "example.com" may remain
    // anywhere in the decompressed output, including the one inside the request of the last
    // record.
    const TRun R = RunJob(Dir / "in.log.gz", Dir / "out.gz", true,
                          {.FilterDomain = true, .RemoveDomainInRequest = true, .Domain = "example.com"});
    EXPECT_EQ(R.Error, "");
    EXPECT_EQ(R.Analysed, 3);
    EXPECT_EQ(R.Found, 2);
    EXPECT_EQ(Gunzip(Dir / "out.gz").find("example.com"), std::string::npos);
}

} // namespace
