// The gzip reader and writer: header, data and trailer, byte for byte where
// the format fixes the bytes.
#include "CompressionTestSupport.h"
#include "GZipStreams.h"

#include <functional>
#include <memory>

using namespace CompressionTest;

namespace {

// A whole member for empty input: the ten header bytes the default writer emits, two bytes of
// deflate data that hold nothing, and an eight-byte trailer that is all zero because the CRC-32
// and the length of empty data are both zero.
const std::string EmptyMember("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x0E\x03\x00\0\0\0\0\0\0\0\0", 20);

// Builds the ten-byte header: the two magic bytes, the deflate method byte, the flag byte, the
// modification time in little-endian order, then the XFL and OS bytes. Flags only announces
// optional fields; callers append those fields themselves.
std::string Header(std::uint8_t Flags, std::uint32_t MTime = 0, std::uint8_t Xfl = 0,
                   std::uint8_t OS = 3)
{
    return std::string("\x1F\x8B\x08", 3) + static_cast<char>(Flags) + LE32(MTime) +
           static_cast<char>(Xfl) + static_cast<char>(OS);
}

// A member built by hand around zlib's own deflate data.
std::string Member(const std::string& HeaderBytes, const std::string& Data)
{
    // Raw deflate data from zlib, then the trailer the reader checks: the CRC-32 of Data and its
    // length, four little-endian bytes each. Any optional header fields must already be in
    // HeaderBytes.
    return HeaderBytes + ZDeflate(Data) + LE32(Crc32(Data)) + LE32(static_cast<std::uint32_t>(Data.size()));
}

// Decodes one whole member from memory; BufferSize and ChunkSize let callers vary the reader's
// buffer and how much each Read asks for.
std::string ReadMember(const std::string& Bytes, std::int32_t BufferSize = 0,
                       std::int32_t ChunkSize = 4096)
{
    TMemoryStream In(Bytes);
    // The third argument is what each LF of the stored header comment becomes when read back.
    TGZipReader Reader(In, BufferSize, "\r\n");
    std::string Out = ReadAll(Reader, ChunkSize);
    // Checked after ReadAll returned normally, this shows the trailer was read and passed; a cut
    // member leaves the flag clear.
    EXPECT_TRUE(Reader.EndOfStream());
    return Out;
}

TEST(GZipWriter, EmptyMemberByteForByte)
{
    TMemoryStream Out;
    {
        TGZipWriter Writer(Out);
        // A zero-length write returns 0 and adds nothing to the running CRC or size.
        EXPECT_EQ(Writer.Write("", 0), 0);
        Writer.Close();
        // The second Close must do nothing: a second trailer would make the output longer than
        // EmptyMember.
        Writer.Close();
    }
    EXPECT_EQ(Out.Data(), EmptyMember);
    EXPECT_EQ(ReadMember(Out.Data()), "");
}

TEST(GZipWriter, DestroyedWithoutCloseLeavesOnlyTheHeader)
{
    TMemoryStream Out;
    {
        TGZipWriter Writer(Out);
        Writer.Write("abc", 3);
    }
    // The destructor writes nothing beyond what the constructor wrote, so the three data bytes and
    // the trailer are lost; only the ten header bytes remain, which shows the header goes out when
    // the writer is built.
    EXPECT_EQ(Out.Data(), EmptyMember.substr(0, 10));
}

struct TRoundTripCase {
    std::size_t Size;
    std::int32_t BufferSize;
    std::int32_t Level;
    std::int32_t LevelReadBack; // what the header's XFL byte tells
};
// Parameters are named by the suite's name generator; print nothing more.
void PrintTo(const TRoundTripCase&, std::ostream*) {}


class GZipRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

TEST_P(GZipRoundTrip, DataAndLevelComeBack)
{
    const auto& C = GetParam();
    TTempDir Dir;
    const std::string Data = MakeLogData(C.Size, 3);
    {
        TFileStream File(Dir.File("out.gz"), TFileMode::fmCreate);
        // Empty name and comment, no text mode and no extra field, so the header holds no optional
        // fields.
        TGZipWriter Writer(File, C.BufferSize, C.Level, Z_DEFAULT_STRATEGY, "", 0, "", false, nullptr, 0);
        // Data goes in pieces of at most 65536 bytes: 80 full writes for 5 << 20 bytes, one write
        // for the small sizes and none for 0.
        for (std::size_t Pos = 0; Pos < Data.size(); Pos += 65536) {
            const auto N = static_cast<std::int32_t>(std::min<std::size_t>(65536, Data.size() - Pos));
            ASSERT_EQ(Writer.Write(Data.data() + Pos, N), N);
        }
        Writer.Close();
    }
    const std::string Bytes = ReadFile(Dir.File("out.gz"));
    EXPECT_EQ(Bytes.substr(Bytes.size() - 8), LE32(Crc32(Data)) + LE32(static_cast<std::uint32_t>(Data.size())));

    TFileStream File(Dir.File("out.gz"), TFileMode::fmOpenReadDenyWrite);
    TGZipReader Reader(File, C.BufferSize, "\r\n");
    // Levels 1 and 9 come back as themselves; 0, 6 and the default all read back as -1, as the
    // cases list.
    EXPECT_EQ(Reader.Level(), C.LevelReadBack);
    // The writer stores 14 in the OS byte, while the Header helper defaults to 3.
    EXPECT_EQ(Reader.OS(), 14);
    EXPECT_EQ(ReadAll(Reader, 32768), Data);
    EXPECT_TRUE(Reader.EndOfStream());
    // A position equal to the file size shows the reader consumed the trailer too, not only the
    // deflate data.
    EXPECT_EQ(File.Position(), static_cast<std::int64_t>(Bytes.size()));
    Reader.Close();
}

// Sizes sit at 32767, 32768 and 32769 bytes and at 5 MiB, with the default buffer and with small
// buffers of 10 and 4000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, GZipRoundTrip,
    ::testing::Values(TRoundTripCase{0, 0, -1, -1}, TRoundTripCase{1, 0, -1, -1},
                      TRoundTripCase{32767, 0, 1, 1}, TRoundTripCase{32768, 0, 9, 9},
                      TRoundTripCase{32769, 0, 6, -1}, TRoundTripCase{5 << 20, 0, -1, -1},
                      TRoundTripCase{1, 10, 9, 9}, TRoundTripCase{32768, 10, 1, 1},
                      TRoundTripCase{32769, 10, 0, -1}, TRoundTripCase{5 << 20, 4000, 1, 1}),
    [](const auto& Info) {
        // Gives names such as 32768_bytes_buffer_10_level_1; a negative level is named default.
        return std::to_string(Info.param.Size) + "_bytes_buffer_" + std::to_string(Info.param.BufferSize) + "_level_" +
               (Info.param.Level < 0 ? "default" : std::to_string(Info.param.Level));
    });

TEST(GZipWriter, HeaderWithEveryField)
{
    const std::string Extra("AB\x04\x00xyz\0", 8);
    TMemoryStream Out;
    {
        // Every optional field at once: level 9, a name with drive and directories, a modification
        // time, a comment mixing CR LF, CR and LF, text mode and an eight-byte extra field.
        TGZipWriter Writer(Out, 0, 9, Z_DEFAULT_STRATEGY, "C:\\Logs\\Access.LOG", 0x12345678,
                           "line one\r\nline two\rthree\n", true, Extra.data(),
                           static_cast<std::uint16_t>(Extra.size()));
        Writer.Close();
    }
    // Flag byte 0x1D is 0x01 | 0x04 | 0x08 | 0x10: text, extra, name and comment. Then the time
    // 0x12345678 in little-endian order, XFL 2 for level 9, the extra length 8, the extra bytes,
    // the name without directories and lowercased, the comment with every break made LF, both
    // NUL-ended, two bytes of deflate data for no input and a zero trailer.
    const std::string Expected = std::string("\x1F\x8B\x08\x1D\x78\x56\x34\x12\x02\x0E", 10) +
                                 std::string("\x08\x00", 2) + Extra + std::string("access.log\0", 11) +
                                 std::string("line one\nline two\nthree\n\0", 25) + std::string("\x03\x00", 2) +
                                 std::string(8, '\0');
    EXPECT_EQ(Out.Data(), Expected);

    Out.Seek(0, TSeekOrigin::soBeginning);
    // Read back with <br> as the break, each stored LF of the comment becomes <br>.
    TGZipReader Reader(Out, 0, "<br>");
    EXPECT_TRUE(Reader.TextFlag());
    EXPECT_EQ(Reader.FileName(), "access.log");
    EXPECT_EQ(Reader.Comment(), "line one<br>line two<br>three<br>");
    EXPECT_EQ(Reader.ModTime(), 0x12345678u);
    EXPECT_EQ(Reader.Level(), 9);
    ASSERT_EQ(Reader.ExtraLen(), Extra.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Reader.Extra()), Reader.ExtraLen()), Extra);
    EXPECT_EQ(Reader.Part(), 0);
}

// What the name field holds for names with directories, separators at the
// end and embedded NULs.
TEST(GZipWriter, StoredFileNames)
{
    const struct {
        std::string Given;
        std::string Stored;
    } Cases[] = {
        {"access.log", "access.log"},
        {"D:\\Web\\Logs\\ACCESS.Log", "access.log"},
        {"D:Access.log", "access.log"},
        {"/var/log/Apache/Access.log", "access.log"},
        {"C:\\Logs\\", ""},
        {"C:", ""},
        {std::string("name\0hidden", 11), "name"},
    };
    // Each name keeps its text up to the first NUL, drops everything up to the last backslash,
    // slash or drive colon, and is lowercased; a trailing separator or a bare drive leaves it
    // empty.
    for (const auto& C : Cases) {
        TMemoryStream Out;
        {
            // Strategy 0 and a name only; one data byte so the member is not empty.
            TGZipWriter Writer(Out, 0, -1, 0, C.Given, 0, "", false, nullptr, 0);
            Writer.Write("x", 1);
            Writer.Close();
        }
        // The name flag 0x08 is set even when the stored name is empty, so a lone NUL is still
        // written as the name field.
        EXPECT_EQ(Out.Data()[3], '\x08') << C.Given;
        // With no extra field, the name starts right after the ten header bytes and ends at its
        // NUL.
        EXPECT_EQ(Out.Data().substr(10, C.Stored.size() + 1), C.Stored + '\0') << C.Given;
        Out.Seek(0, TSeekOrigin::soBeginning);
        TGZipReader Reader(Out, 0, "\r\n");
        EXPECT_EQ(Reader.FileName(), C.Stored);
        EXPECT_EQ(ReadAll(Reader), "x") << C.Given;
        EXPECT_TRUE(Reader.EndOfStream());
    }
}

TEST(GZipWriter, CommentStartingWithNulIsStoredEmpty)
{
    TMemoryStream Out;
    {
        TGZipWriter Writer(Out, 0, -1, 0, "", 0, std::string("\0abc", 4), false, nullptr, 0);
        Writer.Close();
    }
    // The comment flag 0x10 stays set and the comment field is a lone NUL, since text after a NUL
    // is dropped, as for names.
    EXPECT_EQ(Out.Data().substr(0, 11), Header(0x10, 0, 0, 14) + '\0');
}

TEST(GZipWriter, ExtraFieldOnlyWithDataAndLength)
{
    const char Extra[] = "QQ";
    TMemoryStream A, B;
    TGZipWriter WithoutLength(A, 0, -1, 0, "", 0, "", false, Extra, 0);
    TGZipWriter WithoutData(B, 0, -1, 0, "", 0, "", false, nullptr, 2);
    // The extra flag and field appear only with both a pointer and a nonzero length; checked
    // before any Close, each output is the bare header with no flags.
    EXPECT_EQ(A.Data(), Header(0, 0, 0, 14));
    EXPECT_EQ(B.Data(), Header(0, 0, 0, 14));
}

TEST(GZipWriter, TextModeNormalisesLineBreaks)
{
    TMemoryStream Out;
    {
        TGZipWriter Writer(Out, 0, -1, 0, "", 0, "", true, nullptr, 0);
        // CR LF becomes LF, so four bytes give three; the result counts bytes after normalisation,
        // not bytes consumed.
        EXPECT_EQ(Writer.Write("a\r\nb", 4), 3);
        // LF CR counts as one break and the final lone CR as another, so four bytes become LF, c,
        // LF.
        EXPECT_EQ(Writer.Write("\n\rc\r", 4), 3);
        EXPECT_EQ(Writer.Write("", 0), 0);
        // A NUL ends the text, so nothing of this call is written.
        EXPECT_EQ(Writer.Write("\0xyz", 4), 0);
        // Only the d before the NUL counts; the NUL ends just this call's text, as later writes
        // still go through.
        EXPECT_EQ(Writer.Write("d\0e", 3), 1);
        // x CR LF normalises to two bytes, fewer than the three given, and WriteBuffer raises on
        // that shortfall though both bytes were compressed.
        EXPECT_EQ(MessageOf<EWriteError>([&] { Writer.WriteBuffer("x\r\n", 3); }), "Stream write error");
        Writer.Close();
    }
    const std::string Expected = "a\nb\nc\nd";
    // The trailer covers exactly the text compressed, the x of the failed
    // WriteBuffer included.
    const std::string Bytes = Out.Data();
    EXPECT_EQ(ReadMember(Bytes), Expected + "x\n");
    // Only the text bit 0x01 is set: no name, comment or extra was given.
    EXPECT_EQ(Bytes[3], '\x01');
}

TEST(GZipStreams, UnsupportedOperations)
{
    TMemoryStream In(EmptyMember), Out;
    TGZipReader Reader(In, 0, "\r\n");
    TGZipWriter Writer(Out);
    char Byte;
    const struct {
        const char* What;
        std::function<void()> Call;
        const char* Message;
    } Cases[] = {
        {"reader write", [&] { Reader.Write("x", 1); }, "gzip reader can't write"},
        {"writer read", [&] { Writer.Read(&Byte, 1); }, "gzip writer can't read"},
        {"reader position", [&] { Reader.Position(); }, "gzip stream can't perform seek"},
        {"writer position", [&] { Writer.Position(); }, "gzip stream can't perform seek"},
        {"reader size", [&] { Reader.Size(); }, "gzip stream can't perform seek"},
        {"writer seek", [&] { Writer.Seek(0, TSeekOrigin::soBeginning); }, "gzip stream can't perform seek"},
        {"reader set size", [&] { Reader.SetSize(0); }, "gzip stream can't perform set size"},
        {"writer set size", [&] { Writer.SetSize(0); }, "gzip stream can't perform set size"},
    };
    // Each operation a gzip stream cannot do raises EGZipError: readers cannot write, writers
    // cannot read, and neither can report or change position or size.
    for (const auto& C : Cases)
        EXPECT_EQ(MessageOf<EGZipError>(C.Call), C.Message) << C.What;
}

// Each header fault, and the order in which they are found.
TEST(GZipReader, HeaderErrors)
{
    const std::string Good = Member(Header(0), "data");
    // A stream shorter than the two magic bytes is a read error, while two wrong bytes already
    // give no gzip stream. Flag faults are raised right after the flag byte, before the time is
    // read; with several faults multipart wins, then encrypted, then unknown flags.
    const struct {
        const char* What;
        std::string Bytes;
        const char* Message;
    } Cases[] = {
        {"empty file", "", "Stream read error"},
        {"one byte", "\x1F", "Stream read error"},
        {"wrong magic", "\x1F\x8C\x08", "no gzip stream"},
        {"wrong magic, short", std::string("\0\0", 2), "no gzip stream"},
        {"plain text", "127.0.0.1 - - [12/Mar/2009]", "no gzip stream"},
        {"method 7", "\x1F\x8B\x07\x00", "no deflate compression"},
        {"method missing", "\x1F\x8B", "Stream read error"},
        {"flags missing", "\x1F\x8B\x08", "Stream read error"},
        {"multipart", Header(0x02) + "rest", "multipart gzip files are not supported"},
        {"multipart before encrypted", Header(0x22), "multipart gzip files are not supported"},
        {"multipart before reserved", std::string("\x1F\x8B\x08\xC2", 4), "multipart gzip files are not supported"},
        {"encrypted", Header(0x20), "encrypted gzip files are not supported"},
        {"encrypted before reserved", std::string("\x1F\x8B\x08\xA0", 4), "encrypted gzip files are not supported"},
        {"reserved 0x40", std::string("\x1F\x8B\x08\x40", 4), "unknown flags"},
        {"reserved 0x80", std::string("\x1F\x8B\x08\x81", 4), "unknown flags"},
        {"cut in mtime", Header(0).substr(0, 6), "Stream read error"},
        {"cut before os", Header(0).substr(0, 9), "Stream read error"},
        {"cut in xlen", Header(0x04) + "\x05", "Stream read error"},
        {"cut in extra", Header(0x04) + std::string("\x05\x00" "abc", 5), "Stream read error"},
        {"name without NUL", Header(0x08) + "name", "Stream read error"},
        {"comment without NUL", Header(0x10) + "comment", "Stream read error"},
        {"good", Good, "<no exception>"},
    };
    for (const auto& C : Cases) {
        TMemoryStream In(C.Bytes);
        std::string Got = "<no exception>";
        // All header checks run in the constructor, so a fault means no reader exists; other
        // exception types are not caught and fail the test.
        try {
            TGZipReader Reader(In, 0, "\r\n");
        } catch (const EGZipError& E) {
            Got = E.what();
        } catch (const EReadError& E) {
            Got = E.what();
        }
        EXPECT_EQ(Got, C.Message) << C.What;
    }
}

// A hand-built member with an extra field and a comment holding CR LF: the CR
// is kept, only the LF is replaced.
TEST(GZipReader, ExtraFieldAndCommentFixture)
{
    const std::string Extra("Vb\x03\x00\x01\x02\x03", 7);
    // Flags 0x04 | 0x10 ask for an extra field and a comment; XFL 4 and OS 11 are set by hand.
    const std::string Bytes =
        Member(Header(0x04 | 0x10, 1234567890, 4, 11) + std::string("\x07\x00", 2) + Extra +
                   std::string("x\r\ny\nz\0", 7),
               "payload");
    TMemoryStream In(Bytes);
    TGZipReader Reader(In, 0, "\r\n");
    // The reader does not normalise the stored comment: each LF, even one after CR, becomes the
    // given CR LF, so x CR LF reads back as x CR CR LF.
    EXPECT_EQ(Reader.Comment(), "x\r\r\ny\r\nz");
    EXPECT_EQ(Reader.FileName(), "");
    EXPECT_FALSE(Reader.TextFlag());
    EXPECT_EQ(Reader.ModTime(), 1234567890u);
    // XFL 4 reads back as level 1, as XFL 2 gives 9 below.
    EXPECT_EQ(Reader.Level(), 1);
    EXPECT_EQ(Reader.OS(), 11);
    ASSERT_EQ(Reader.ExtraLen(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Reader.Extra()), 7), Extra);
    EXPECT_EQ(ReadAll(Reader), "payload");
    EXPECT_TRUE(Reader.EndOfStream());
}

TEST(GZipReader, NoExtraFieldMeansNone)
{
    TMemoryStream In(Member(Header(0x01 | 0x08, 0, 2) + std::string("f.txt\0", 6), "abc"));
    TGZipReader Reader(In, 0, "\r\n");
    // Without the extra flag, Extra is null and its length zero.
    EXPECT_EQ(Reader.Extra(), nullptr);
    EXPECT_EQ(Reader.ExtraLen(), 0u);
    EXPECT_TRUE(Reader.TextFlag());
    EXPECT_EQ(Reader.FileName(), "f.txt");
    EXPECT_EQ(Reader.Level(), 9);
}

TEST(GZipReader, TrailerErrors)
{
    const std::string Data = MakeLogData(50000);
    const std::string Good = Member(Header(0), Data);
    // CrcAt is the first CRC byte; SizeAt is the last, most significant size byte, so flipping its
    // low bit changes the size by 1 << 24.
    const std::size_t CrcAt = Good.size() - 8, SizeAt = Good.size() - 1;
    // Copies Good and flips the low bit of each listed byte.
    auto Changed = [&](std::initializer_list<std::size_t> At) {
        std::string B = Good;
        for (const std::size_t I : At)
            B[I] = static_cast<char>(B[I] ^ 0x01);
        return B;
    };
    // With both fields damaged the checksum is reported, so the CRC is checked before the size.
    const struct {
        const char* What;
        std::string Bytes;
        const char* Message;
    } Cases[] = {
        {"crc byte", Changed({CrcAt + 2}), "checksum error"},
        {"size byte", Changed({SizeAt}), "uncompressed size error"},
        {"both", Changed({CrcAt, SizeAt}), "checksum error"},
    };
    for (const auto& C : Cases) {
        TMemoryStream In(C.Bytes);
        TGZipReader Reader(In, 0, "\r\n");
        std::string Buffer(Data.size() + 10, '\0');
        EXPECT_EQ(MessageOf<EGZipError>([&] {
                      while (Reader.Read(Buffer.data(), 8192) > 0) {
                      }
                  }),
                  C.Message)
            << C.What;
        // A trailer fault still sets the end flag, and later reads return 0 instead of raising
        // again.
        EXPECT_TRUE(Reader.EndOfStream());
        EXPECT_EQ(Reader.Read(Buffer.data(), 8192), 0);
    }
}

// Reads and writes of nothing (also with no buffer, or a negative count)
// move nothing and leave the running CRC and size alone.
TEST(GZipStreams, EmptyReadsAndWritesChangeNothing)
{
    const std::string Data = MakeLogData(10000);
    TMemoryStream Out;
    {
        TGZipWriter Writer(Out);
        EXPECT_EQ(Writer.Write(nullptr, 0), 0);
        EXPECT_EQ(Writer.Write(Data.data(), 5000), 5000);
        EXPECT_EQ(Writer.Write(nullptr, 0), 0);
        // A negative count writes nothing and returns 0.
        EXPECT_EQ(Writer.Write(Data.data(), -1), 0);
        EXPECT_EQ(Writer.Write(Data.data() + 5000, 5000), 5000);
        Writer.Close();
    }
    TMemoryStream In(Out.Data());
    TGZipReader Reader(In, 0, "\r\n");
    std::string Buffer(6000, '\0');
    // One Read fills all 6000 bytes asked for with the default buffer.
    EXPECT_EQ(Reader.Read(Buffer.data(), 6000), 6000);
    EXPECT_EQ(Reader.Read(nullptr, 0), 0);
    // A negative count reads nothing and moves nothing, as the concatenation below proves.
    EXPECT_EQ(Reader.Read(Buffer.data(), -5), 0);
    EXPECT_EQ(Buffer + ReadAll(Reader), Data);
    EXPECT_TRUE(Reader.EndOfStream());
}

TEST(GZipReader, DamagedDeflateDataIsADataError)
{
    // The header is good, so the constructor succeeds; the fault is met only when the deflate data
    // is decoded.
    const std::string Bytes = Header(0) + std::string("\x07\x00\x00\x00", 4) + std::string(8, '\0');
    TMemoryStream In(Bytes);
    TGZipReader Reader(In, 0, "\r\n");
    char Buffer[100];
    EXPECT_EQ(MessageOf<EZLibError>([&] { Reader.Read(Buffer, 100); }), "data error");
    // The trailer is never reached, so the end flag stays clear.
    EXPECT_FALSE(Reader.EndOfStream());
}

TEST(GZipReader, CutInsideTheDeflateDataGivesWhatDecodesThenNothing)
{
    const std::string Data = MakeLogData(400000, 11);
    const std::string Bytes = Member(Header(0), Data);
    TTempDir Dir;
    // Half the member: header and part of the deflate data, no trailer.
    WriteFile(Dir.File("cut.gz"), Bytes.substr(0, Bytes.size() / 2));
    TFileStream File(Dir.File("cut.gz"), TFileMode::fmOpenReadDenyWrite);
    TGZipReader Reader(File, 0, "\r\n");
    const std::string Got = ReadAll(Reader, 65536);
    EXPECT_GT(Got.size(), 0u);
    EXPECT_LT(Got.size(), Data.size());
    EXPECT_EQ(Got, Data.substr(0, Got.size()));
    char Byte;
    // Once input runs out mid-data, reads keep returning 0 without raising and the end flag stays
    // clear; that flag is how a caller tells a cut member from a whole one.
    for (int I = 0; I < 3; ++I)
        EXPECT_EQ(Reader.Read(&Byte, 1), 0);
    EXPECT_FALSE(Reader.EndOfStream());
}

TEST(GZipReader, CutInsideTheTrailerIsAReadError)
{
    const std::string Bytes = Member(Header(0), MakeLogData(20000));
    // Cuts of 1, 4, 5 and 8 bytes: inside the size, the whole size, into the CRC, and the whole
    // trailer.
    for (const std::size_t Cut : {1, 4, 5, 8}) {
        TMemoryStream In(Bytes.substr(0, Bytes.size() - Cut));
        TGZipReader Reader(In, 0, "\r\n");
        EXPECT_EQ(MessageOf<EReadError>([&] { ReadAll(Reader); }), "Stream read error") << Cut;
        // The end flag is set when the deflate data ends, before the trailer read fails.
        EXPECT_TRUE(Reader.EndOfStream());
    }
}

// Only the first of two members is read; the stream is left on the second,
// which a new reader then takes.
TEST(GZipReader, ConcatenatedMembers)
{
    const std::string First = Member(Header(0), "first member\n");
    const std::string Second = Member(Header(0x08) + std::string("two\0", 4), "second member\n");
    TMemoryStream In(First + Second);
    {
        TGZipReader Reader(In, 0, "\r\n");
        EXPECT_EQ(ReadAll(Reader), "first member\n");
        EXPECT_TRUE(Reader.EndOfStream());
        Reader.Close();
    }
    // The reader consumed exactly the first member, trailer included, so the stream sits on the
    // second header.
    EXPECT_EQ(In.Position(), static_cast<std::int64_t>(First.size()));
    TGZipReader Reader(In, 0, "\r\n");
    EXPECT_EQ(Reader.FileName(), "two");
    EXPECT_EQ(ReadAll(Reader), "second member\n");
}

// With a one-byte buffer the read that takes the last data bytes does not
// reach the end; the next read returns 0, sets the flag and checks the
// trailer.
TEST(GZipReader, ZeroByteReadAtTheEndStillChecksTheTrailer)
{
    const std::string Data = MakeLogData(3000);
    std::string Bytes = Member(Header(0), Data);
    // Flips every bit of the first CRC byte.
    Bytes[Bytes.size() - 8] = static_cast<char>(Bytes[Bytes.size() - 8] ^ 0xFF);
    TMemoryStream In(Bytes);
    TGZipReader Reader(In, 1, "\r\n");
    std::string Buffer(Data.size(), '\0');
    // All 3000 bytes come in one call, yet the end of the deflate data has not been seen.
    EXPECT_EQ(Reader.Read(Buffer.data(), static_cast<std::int32_t>(Data.size())), 3000);
    EXPECT_FALSE(Reader.EndOfStream());
    EXPECT_EQ(MessageOf<EGZipError>([&] { Reader.Read(Buffer.data(), 100); }), "checksum error");
    EXPECT_TRUE(Reader.EndOfStream());
}

TEST(GZipWriter, FailedHeaderWriteCreatesNoWriter)
{
    // Writes to /dev/full fail for lack of space, so the header write in the constructor fails.
    TFileStream Full("/dev/full", TFileMode::fmCreate);
    EXPECT_EQ(MessageOf<EWriteError>([&] { TGZipWriter Writer(Full); }), "Stream write error: /dev/full: No space left on device");
}

TEST(GZipWriter, FailedCloseRaisesOnceAndDestroyingStaysQuiet)
{
    const std::string Data = MakeLogData(100000);
    // Output is capped at 5000 bytes, less than the compressed data, so writing it out fails.
    TCappedStream Out(5000);
    auto Writer = std::make_unique<TGZipWriter>(Out);
    Writer->Write(Data.data(), static_cast<std::int32_t>(Data.size()));
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer->Close(); }), "Stream write error");
    // After the failed Close, a second Close and the destructor raise nothing.
    EXPECT_NO_THROW(Writer->Close());
    EXPECT_NO_THROW(Writer.reset());
}

} // namespace
