// The compressed inputs: zstd, xz and bzip2 beside gzip, chosen by their
// first bytes and joined member after member, over files written by the
// real programs.
#include "CompressedInput.h"
#include "CompressionTestSupport.h"
#include "ReadAheadStream.h"
#include "RealCompressors.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace CompressionTest;
using RealCompressors::Filter;
using RealCompressors::LogLines;

namespace {

const std::string Text = LogLines(600000, 3);
const std::string PartA = Text.substr(0, 250000);
const std::string PartB = Text.substr(250000);

std::string Gz(const std::string& Data) { return Filter("gzip -c -n", Data); }
std::string Zst(const std::string& Data) { return Filter("zstd -q -c", Data); }
std::string Xz(const std::string& Data) { return Filter("xz -q -c", Data); }
std::string Bz2(const std::string& Data) { return Filter("bzip2 -q -c", Data); }

struct TReading {
    std::string Text;  // up to the end, or up to the exception
    std::string StopReason;
    std::string Error; // what an exception said
};

// Reads the file Name as the split job opens it, in reads of ReadSize; as
// a pipe through a read-ahead buffer when AsPipe is set.
TReading ReadInput(const std::string& Name, std::int32_t ReadSize = 65536, bool AsPipe = false)
{
    TReading R;
    try {
        TFileStream File(Name, TFileMode::fmOpenReadDenyWrite);
        TReadAheadStream Pipe(File);
        TStream& Source = AsPipe ? static_cast<TStream&>(Pipe) : File;
        const std::unique_ptr<TCompressedInput> Input = TCompressedInput::Open(Source, Name);
        if (!Input)
            return {"<plain>", "", ""};
        std::string Buffer(static_cast<std::size_t>(ReadSize), '\0');
        while (const std::int32_t N = Input->Read(Buffer.data(), ReadSize))
            R.Text.append(Buffer.data(), static_cast<std::size_t>(N));
        EXPECT_TRUE(Input->Ended());
        R.StopReason = Input->StopReason();
        Input->Close();
    } catch (const Exception& E) {
        R.Error = E.Message();
    }
    return R;
}

// xz's header of a stream's first block names the dictionary size of its
// LZMA2 filter (properties 0x21 0x01 then one byte); sets that byte and the
// header's CRC-32 again.
std::string WithXzDictionary(std::string Xz, unsigned char DictionaryByte)
{
    constexpr std::size_t HeaderAt = 12; // behind the stream header
    const std::size_t HeaderSize = (static_cast<unsigned char>(Xz[HeaderAt]) + 1u) * 4u;
    const std::size_t Filter = Xz.find("\x21\x01", HeaderAt);
    EXPECT_LT(Filter, HeaderAt + HeaderSize);
    Xz[Filter + 2] = static_cast<char>(DictionaryByte);
    const std::string Crc = LE32(Crc32(Xz.substr(HeaderAt, HeaderSize - 4)));
    Xz.replace(HeaderAt + HeaderSize - 4, 4, Crc);
    return Xz;
}

// Every kind the programs write, as they write it, reads as its text: in
// large and small reads, from a file and from a pipe.
TEST(CompressedInput, FilesWrittenByTheRealProgramsReadAsTheirText)
{
    const std::string Large = LogLines(9 << 20, 5);
    const struct {
        const char* Name;
        std::function<std::string()> Make;
        const std::string& Expected;
    } Cases[] = {
        {"zstd", [] { return Zst(Text); }, Text},
        {"zstd frames", [] { return Zst(PartA) + Zst(PartB); }, Text},
        {"zstd --long=27", [] { return Filter("zstd -q -c --long=27", Text); }, Text},
        {"zstd empty frame between", [] { return Zst(PartA) + Zst("") + Zst(PartB); }, Text},
        {"pzstd skippable frames", [&] { return Filter("pzstd -q -c -p 2", Large); }, Large},
        {"xz", [] { return Xz(Text); }, Text},
        {"xz blocks, streams and padding",
         [] { return Filter("xz -q -c --block-size=65536", PartA) + std::string(4, '\0') + Xz(PartB) + std::string(8, '\0'); },
         Text},
        {"xz empty stream between", [] { return Xz(PartA) + Xz("") + Xz(PartB); }, Text},
        {"bzip2 blocks", [] { return Filter("bzip2 -q -c -1", Text); }, Text},
        {"bzip2 streams, one empty", [] { return Bz2(PartA) + Bz2("") + Bz2(PartB); }, Text},
        {"every kind joined", [] { return Gz(PartA.substr(0, 1000)) + Zst(PartA.substr(1000)) + Xz(PartB.substr(0, 7)) + Bz2(PartB.substr(7)); }, Text},
        {"empty zstd", [] { return Zst(""); }, std::string()},
    };
    TTempDir Dir;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Dir.File("in"), C.Make());
        for (const bool AsPipe : {false, true})
            for (const std::int32_t ReadSize : {1 << 20, 4099}) {
                const TReading R = ReadInput(Dir.File("in"), ReadSize, AsPipe);
                EXPECT_EQ(R.Error, "");
                EXPECT_EQ(R.StopReason, "");
                EXPECT_TRUE(R.Text == C.Expected) << R.Text.size() << " bytes, not " << C.Expected.size();
            }
    }
}

// An input cut short gives what can be read and says why; damage, and
// garbage after the last member, fail, for every kind alike; zero padding
// is no garbage. (ArrivingInputTest.cpp: the text before the damage first.)
TEST(CompressedInput, CutShortDamagedOrFollowedByGarbage)
{
    const std::string Large = LogLines(3 << 19, 9);
    const std::string ZstLarge = Zst(Large), XzLarge = Filter("xz -q -c -1", Large),
                      Bz2Large = Filter("bzip2 -q -c -1", Large), GzLarge = Gz(Large);
    const auto Cut = [](std::string S) { return S.substr(0, S.size() / 2); };
    const auto Flip = [](std::string S) {
        S[S.size() / 2] = static_cast<char>(S[S.size() / 2] ^ 0x10);
        return S;
    };
    const std::string Garbage = "trailing garbage after the compressed data";
    const struct {
        const char* Name;
        std::string Bytes;
        std::string StopReason;
        std::string Error;         // its beginning
        const std::string* Whole;  // of which the text read is a prefix; all of it when sound
    } Cases[] = {
        {"zstd cut", Cut(ZstLarge), "unexpected end of zstd stream", "", &Large},
        {"xz cut", Cut(XzLarge), "unexpected end of xz stream", "", &Large},
        {"bzip2 cut", Cut(Bz2Large), "unexpected end of bzip2 stream", "", &Large},
        {"gzip cut", Cut(GzLarge), "unexpected end of gzip stream", "", &Large},
        {"zstd cut in its second frame", Zst(PartA) + Cut(Zst(PartB)), "unexpected end of zstd stream", "", &Text},
        {"xz cut in the magic number of its second stream", Xz(Text) + std::string(4, '\0') + "\xFD" "7z", "unexpected end of xz stream", "", &Text},
        // A flipped byte may be decoded wrongly before it is found.
        {"zstd flipped byte", Flip(ZstLarge), "", "zstd: ", nullptr},
        {"xz flipped byte", Flip(XzLarge), "", "xz: ", nullptr},
        {"bzip2 flipped byte", Flip(Bz2Large), "", "bzip2: ", nullptr},
        {"gzip flipped byte", Flip(GzLarge), "", "", nullptr},
        {"garbage after zstd", Zst(Text) + "GET /more\n", "", Garbage, &Text},
        {"garbage after zeros after xz", Xz(Text) + std::string(100, '\0') + "x", "", Garbage, &Text},
        {"garbage after gzip", Gz(Text) + "x", "", Garbage, &Text},
        {"gzip cut after its second member's first byte", Gz(Text) + "\x1F", "", "Stream read error", &Text},
        {"zeros after bzip2", Bz2(Text) + std::string(70000, '\0'), "", "", &Text},
        {"zeros after gzip", Gz(Text) + std::string(3, '\0'), "", "", &Text},
    };
    TTempDir Dir;
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        WriteFile(Dir.File("in"), C.Bytes);
        const TReading R = ReadInput(Dir.File("in"));
        EXPECT_EQ(R.StopReason, C.StopReason);
        if (C.Whole) {
            EXPECT_EQ(R.Error, C.Error);
            EXPECT_TRUE(C.Whole->starts_with(R.Text)) << R.Text.size() << " bytes read";
            if (!C.StopReason.empty()) {
                EXPECT_GT(R.Text.size(), 0u);
            } else if (C.Error.empty()) {
                EXPECT_TRUE(R.Text == *C.Whole);
            }
        } else {
            EXPECT_NE(R.Error, "");
            EXPECT_TRUE(R.Error.starts_with(C.Error)) << R.Error;
        }
    }

    // Damaged gzip data in the first block: nothing comes before the error.
    std::string Damaged = Gz(Text);
    Damaged[12] = '\xff';
    Damaged[13] = '\xff';
    WriteFile(Dir.File("in.gz"), Damaged);
    const TReading R = ReadInput(Dir.File("in.gz"));
    EXPECT_EQ(R.Error, "data error");
    EXPECT_EQ(R.Text, "");
}

// A name that claims a kind must hold it; only the exact extension claims.
TEST(CompressedInput, NamesThatLieAreRefused)
{
    const struct {
        const char* Name;
        std::string Bytes;
        std::string Error;
    } Cases[] = {
        {"log.zst", Gz(Text), "no zstd stream"},
        {"log.xz", "plain text\n", "no xz stream"},
        {"log.bz2", "", "no bzip2 stream"},
        {"log.bz2", "BZh9 is no bzip2 stream\n", "no bzip2 stream"},
        {"log.gz", Zst(Text), "no gzip stream"},
        {"log.xz", Zst(Text), "no xz stream"},
        {"log.ZST", Zst(Text), ""},
        {"log", Bz2(Text), ""},
    };
    TTempDir Dir;
    for (const auto& C : Cases) {
        SCOPED_TRACE(std::string(C.Name) + " " + C.Error);
        WriteFile(Dir.File(C.Name), C.Bytes);
        const TReading R = ReadInput(Dir.File(C.Name));
        EXPECT_EQ(R.Error, C.Error);
        if (C.Error.empty()) {
            EXPECT_TRUE(R.Text == Text);
        }
    }
    WriteFile(Dir.File("plain.log"), "BZh9 and more text\n");
    EXPECT_EQ(ReadInput(Dir.File("plain.log")).Text, "<plain>");
}

// A header that asks for a window or dictionary beyond the limits is
// refused before anything is allocated for it: a file of a few bytes cannot
// make the program take gigabytes.
TEST(CompressedInput, HugeWindowsAreRefused)
{
    // A zstd frame with a window of 2 GiB (window descriptor 0xA8) and one
    // raw block of five bytes.
    const std::string Frame = std::string("\x28\xB5\x2F\xFD\x00\xA8", 6) + std::string("\x29\x00\x00", 3) + "abcd\n";
    const std::string Dictionary4GiB = WithXzDictionary(Xz("abcd\n"), 40);
    TTempDir Dir;
    WriteFile(Dir.File("in"), Frame);
    TReading R = ReadInput(Dir.File("in"));
    EXPECT_EQ(R.Error, "zstd: Frame requires too much memory for decoding (the frame's window is larger than 128 MiB)");
    EXPECT_EQ(R.Text, "");
    WriteFile(Dir.File("in"), Dictionary4GiB);
    R = ReadInput(Dir.File("in"));
    EXPECT_EQ(R.Error, "xz: Memory usage limit reached (the stream needs 4097 MiB, more than 256 MiB)");
    // The same file with a dictionary of 64 MiB, as xz -9 writes, is read.
    WriteFile(Dir.File("in"), WithXzDictionary(Xz("abcd\n"), 28));
    EXPECT_EQ(ReadInput(Dir.File("in")).Text, "abcd\n");
}

// A zstd frame whose header states more text than it holds is damaged,
// however large the reads: libzstd finds that only where the whole text
// fits into one read.
TEST(CompressedInput, ZstdFrameShorterThanItsHeaderSays)
{
    // 106 bytes stated, an empty last raw block, the checksum of nothing.
    const std::string Frame("\x28\xB5\x2F\xFD\x24\x6A\x01\x00\x00\x99\xE9\xD8\x51", 13);
    TTempDir Dir;
    WriteFile(Dir.File("in"), Zst("first\n") + Frame);
    for (const std::int32_t ReadSize : {1, 1 << 20}) {
        const TReading R = ReadInput(Dir.File("in"), ReadSize);
        EXPECT_EQ(R.Error, "zstd: Data corruption detected") << ReadSize;
    }
}

TEST(CompressionKind, MagicNumbersAndNames)
{
    const struct {
        std::string Head;
        TCompression Kind;
        bool MayBegin;
    } Cases[] = {
        {"\x1F\x8B", TCompression::GZip, false},
        {"\x1F", TCompression::None, true},
        {"\x28\xB5\x2F\xFD", TCompression::Zstd, false},
        {"\x5A\x2A\x4D\x18", TCompression::Zstd, false}, // a skippable frame
        {"\x60\x2A\x4D\x18", TCompression::None, false},
        {std::string("\xFD" "7zXZ\0", 6), TCompression::Xz, false},
        {"\xFD" "7z", TCompression::None, true},
        {"BZh91AY&SY", TCompression::BZip2, false},
        {"BZh1\x17\x72\x45\x38\x50\x90", TCompression::BZip2, false}, // an empty stream
        {"BZh0" "1AY&SY", TCompression::None, false},
        {"BZh9", TCompression::None, true},
        {"BZh9 log line", TCompression::None, false},
        {"", TCompression::None, true},
        {"192.0.2.1 - -", TCompression::None, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Head);
        EXPECT_EQ(CompressionOf(C.Head.data(), C.Head.size()), C.Kind);
        EXPECT_EQ(MayBeginCompressed(C.Head.data(), C.Head.size()), C.MayBegin);
    }
    EXPECT_EQ(CompressionBegunBy("\x28\xB5", 2), TCompression::Zstd);
    EXPECT_EQ(CompressionBegunBy("BZh9", 4), TCompression::BZip2);
    EXPECT_EQ(CompressionBegunBy("\x1F\x8B", 2), TCompression::None); // whole: CompressionOf tells it
    EXPECT_EQ(CompressionByName("a.log.zst"), TCompression::Zstd);
    EXPECT_EQ(CompressionByName("a.xz"), TCompression::Xz);
    EXPECT_EQ(CompressionByName("a.bz2"), TCompression::BZip2);
    EXPECT_EQ(CompressionByName("a.gz"), TCompression::GZip);
    EXPECT_EQ(CompressionByName("a.Gz"), TCompression::None);
    EXPECT_EQ(CompressionByName("zst"), TCompression::None);
}

} // namespace
