// The raw deflate reader and writer over real files and memory streams.
#include "CompressionTestSupport.h"
#include "ZLibStreams.h"

#include <functional>
#include <memory>

using namespace CompressionTest;

namespace {

// Negative window bits select raw deflate in zlib, with no zlib header or checksum and a 32 KiB
// window; every reader and writer here uses it unless a test passes other bits.
constexpr int Raw = -15;

// Compresses Data through a TZLibWriter into a file and returns the file.
std::string WriteThroughZLib(const TTempDir& Dir, const std::string& Data, std::int32_t BufferSize,
                             std::int32_t PieceSize, std::int32_t Level = Z_DEFAULT_COMPRESSION)
{
    const std::string Name = Dir.File("data.deflate");
    {
        TFileStream File(Name, TFileMode::fmCreate);
        TZLibWriter Writer(File, BufferSize, Level, Z_DEFAULT_STRATEGY, Raw);
        // Data goes in slices of PieceSize with a shorter last one: 25000 bytes in pieces of 10000
        // are written as 10000, 10000 and 5000.
        for (std::size_t Pos = 0; Pos < Data.size(); Pos += static_cast<std::size_t>(PieceSize)) {
            const auto N = static_cast<std::int32_t>(
                std::min(Data.size() - Pos, static_cast<std::size_t>(PieceSize)));
            EXPECT_EQ(Writer.Write(Data.data() + Pos, N), N);
        }
        // The writer's position counts uncompressed bytes taken in, not bytes put out.
        EXPECT_EQ(Writer.Position(), static_cast<std::int64_t>(Data.size()));
        Writer.Close();
        Writer.Close(); // a second Close adds nothing
    }
    return Name;
}

struct TRoundTripCase {
    std::size_t Size;
    std::int32_t BufferSize; // 0: the default
};
// Parameters are named by the suite's name generator; print nothing more.
void PrintTo(const TRoundTripCase&, std::ostream*) {}


class ZLibRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

// Each case goes through the writer into a file, is checked by plain zlib, then read back through
// the reader over the same file.
TEST_P(ZLibRoundTrip, DataComesBackAndZlibAgrees)
{
    const auto& C = GetParam();
    TTempDir Dir;
    const std::string Data = MakeLogData(C.Size, static_cast<std::uint32_t>(C.Size));
    const std::string Name = WriteThroughZLib(Dir, Data, C.BufferSize, 10000);
    const std::string Compressed = ReadFile(Name);
    // zlib's own inflate must accept what the writer produced, so the writer's output is standard
    // raw deflate.
    EXPECT_EQ(ZInflate(Compressed), Data);

    TFileStream File(Name, TFileMode::fmOpenReadDenyWrite);
    TZLibReader Reader(File, C.BufferSize, Raw);
    EXPECT_EQ(ReadAll(Reader, 7777), Data);
    EXPECT_TRUE(Reader.EndOfStream());
    EXPECT_EQ(Reader.Position(), static_cast<std::int64_t>(Data.size()));
    // The file holds only the compressed bytes, so the reader took all of them and nothing more.
    EXPECT_EQ(File.Position(), static_cast<std::int64_t>(Compressed.size()));
    // After the end the reader holds no unread input, so Close must leave the file where it was.
    Reader.Close(); // after the end: nothing left to give back
    EXPECT_EQ(File.Position(), static_cast<std::int64_t>(Compressed.size()));
}

// The sizes sit around 32768, the deflate window for these window bits, plus an empty input and 3
// << 20 = 3145728 bytes; buffer sizes 16 and 1000 force many refills against the default 0.
INSTANTIATE_TEST_SUITE_P(Sizes, ZLibRoundTrip,
                         ::testing::Values(TRoundTripCase{0, 0}, TRoundTripCase{1, 0},
                                           TRoundTripCase{32767, 0}, TRoundTripCase{32768, 0},
                                           TRoundTripCase{32769, 0}, TRoundTripCase{3 << 20, 0},
                                           TRoundTripCase{0, 16}, TRoundTripCase{1, 16},
                                           TRoundTripCase{32769, 16}, TRoundTripCase{3 << 20, 1000}),
                         [](const auto& Info) {
                             // A case is named, for example, "32769_bytes_buffer_16".
                             return std::to_string(Info.param.Size) + "_bytes_buffer_" + std::to_string(Info.param.BufferSize);
                         });

TEST(ZLibWriter, NothingWrittenGivesTheEmptyStream)
{
    TMemoryStream Out;
    {
        // Close with nothing written must still finish a complete stream.
        TZLibWriter Writer(Out, 0, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Raw);
        Writer.Close();
    }
    EXPECT_EQ(Out.Data(), std::string("\x03\x00", 2));
}

TEST(ZLibWriter, WriterDestroyedWithoutCloseWritesNothingMore)
{
    TMemoryStream Out;
    {
        // The nine bytes stay inside the writer: destroying it without Close flushes nothing, so
        // Out stays empty.
        TZLibWriter Writer(Out, 0, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Raw);
        EXPECT_EQ(Writer.Write("some data", 9), 9);
    }
    EXPECT_EQ(Out.Data(), "");
}

TEST(ZLibWriter, ShortWriteUnderneathRaisesTheWriteErrorAndDestroyingStaysQuiet)
{
    const std::string Data = MakeLogData(200000);
    // 200000 bytes through a 512-byte buffer into a stream made with a cap of 1000, so the error
    // can come from Write or from Close; the lambda covers both.
    TCappedStream Out(1000);
    auto Writer = std::make_unique<TZLibWriter>(Out, 512, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Raw);
    EXPECT_EQ(MessageOf<EWriteError>([&] {
                  Writer->Write(Data.data(), static_cast<std::int32_t>(Data.size()));
                  Writer->Close();
              }),
              "Stream write error");
    // The writer has already failed; its destructor must not throw a second time.
    EXPECT_NO_THROW(Writer.reset());
}

TEST(ZLibWriter, FullDiskRaisesTheWriteError)
{
    // On Linux every write to /dev/full fails with ENOSPC.
    TFileStream Full("/dev/full", TFileMode::fmCreate);
    TZLibWriter Writer(Full, 0, 1, Z_DEFAULT_STRATEGY, Raw);
    // Close flushes the final block; the failing write is reported with the file name and the
    // system error text.
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer.Close(); }), "Stream write error: /dev/full: No space left on device");
}

TEST(ZLibStreams, UnsupportedOperations)
{
    TMemoryStream Compressed(ZDeflate("abc"));
    TMemoryStream Out;
    TZLibReader Reader(Compressed, 0, Raw);
    TZLibWriter Writer(Out, 0, Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY, Raw);
    char Byte = 0;
    struct TCase {
        const char* What;
        std::function<void()> Call;
        const char* Message;
    };
    // Seek and Size on either side raise the same TZLibStream message; Write on the reader and
    // Read on the writer name the class they were called on.
    const TCase Cases[] = {
        {"reader write", [&] { Reader.Write("x", 1); }, "TZLibReader can't write"},
        {"writer read", [&] { Writer.Read(&Byte, 1); }, "TZLibWriter can't read"},
        {"reader seek", [&] { Reader.Seek(1, TSeekOrigin::soCurrent); }, "TZLibStream can't perform seek"},
        {"reader seek begin", [&] { Reader.Seek(0, TSeekOrigin::soBeginning); }, "TZLibStream can't perform seek"},
        {"writer seek end", [&] { Writer.Seek(0, TSeekOrigin::soEnd); }, "TZLibStream can't perform seek"},
        {"writer size", [&] { Writer.Size(); }, "TZLibStream can't perform seek"},
        {"reader set size", [&] { Reader.SetSize(0); }, "TZLibStream can't perform set size"},
        {"writer set size", [&] { Writer.SetSize(10); }, "TZLibStream can't perform set size"},
    };
    for (const auto& C : Cases)
        EXPECT_EQ(MessageOf<EZLibError>(C.Call), C.Message) << C.What;

    // Negative counts move nothing.
    EXPECT_EQ(Writer.Write("x", -1), 0);
    // A negative count moves nothing and raises nothing.
    EXPECT_EQ(Reader.Read(&Byte, -1), 0);

    // The failed calls above left both positions untouched: the writer counts from 0 to 5 and the
    // reader from 0 to 1, in uncompressed bytes.
    EXPECT_EQ(Writer.Write("hello", 5), 5);
    EXPECT_EQ(Writer.Position(), 5);
    EXPECT_EQ(Reader.Position(), 0);
    EXPECT_EQ(Reader.Read(&Byte, 1), 1);
    EXPECT_EQ(Reader.Position(), 1);
}

// The bytes after the deflate data are the next ones the stream underneath
// gives, whatever the buffer size.
TEST(ZLibReader, LeavesTheStreamOnTheFirstByteAfterTheData)
{
    const std::string Data = MakeLogData(100000);
    const std::string Compressed = ZDeflate(Data);
    // Odd buffer sizes end the compressed data at a different offset inside the read-ahead each
    // time, so the reader must hand the surplus back to the file.
    for (const std::int32_t BufferSize : {0, 1, 100, 4093}) {
        TTempDir Dir;
        WriteFile(Dir.File("x"), Compressed + "TRAILING BYTES");
        TFileStream File(Dir.File("x"), TFileMode::fmOpenReadDenyWrite);
        TZLibReader Reader(File, BufferSize, Raw);
        EXPECT_EQ(ReadAll(Reader), Data) << BufferSize;
        EXPECT_TRUE(Reader.EndOfStream());
        EXPECT_EQ(File.Position(), static_cast<std::int64_t>(Compressed.size())) << BufferSize;
        // The file continues exactly where the deflate data ended.
        EXPECT_EQ(ReadAll(File), "TRAILING BYTES");
    }
}

TEST(ZLibReader, ReadLargerThanTheDataGivesAllAndEnds)
{
    const std::string Data = MakeLogData(5000);
    TMemoryStream Compressed(ZDeflate(Data));
    TZLibReader Reader(Compressed, 0, Raw);
    std::string Buffer(100000, '\0');
    // A read far larger than the data returns only the 5000 bytes there are and raises the end
    // flag in the same call.
    EXPECT_EQ(Reader.Read(Buffer.data(), 100000), 5000);
    EXPECT_EQ(Buffer.substr(0, 5000), Data);
    EXPECT_TRUE(Reader.EndOfStream());
    // Once the end is reached, further reads give 0.
    EXPECT_EQ(Reader.Read(Buffer.data(), 100000), 0);
}

// With a one-byte buffer the last literal fills the read before the
// end-of-block code has arrived: the next read gives 0 and sets the flag.
TEST(ZLibReader, ReadFilledExactlyByTheLastBytesEndsOnTheNextRead)
{
    const std::string Data = MakeLogData(3000);
    TMemoryStream Compressed(ZDeflate(Data));
    TZLibReader Reader(Compressed, 1, Raw);
    std::string Buffer(Data.size(), '\0');
    EXPECT_EQ(Reader.Read(Buffer.data(), static_cast<std::int32_t>(Data.size())), 3000);
    EXPECT_EQ(Buffer, Data);
    // Every byte has come out, yet the end has not been seen.
    EXPECT_FALSE(Reader.EndOfStream());
    EXPECT_EQ(Reader.Read(Buffer.data(), 10), 0);
    EXPECT_TRUE(Reader.EndOfStream());
}

TEST(ZLibReader, MissingOrCutDataGivesWhatDecodesAndNeverEnds)
{
    const std::string Data = MakeLogData(300000, 7);
    const std::string Compressed = ZDeflate(Data);
    // Nothing at all, one byte, half the data, and all but the last byte.
    for (const std::size_t Keep : {std::size_t{0}, std::size_t{1}, Compressed.size() / 2, Compressed.size() - 1}) {
        TMemoryStream Cut(Compressed.substr(0, Keep));
        TZLibReader Reader(Cut, 4096, Raw);
        const std::string Got = ReadAll(Reader, 1000);
        EXPECT_LE(Got.size(), Data.size()) << Keep;
        // Whatever comes out must be an exact prefix of the data.
        EXPECT_EQ(Got, Data.substr(0, Got.size())) << Keep;
        if (Keep == Compressed.size() / 2) {
            // Half the input must decode to something, so a cut does not hide what was readable.
            EXPECT_GT(Got.size(), 0u);
        }
        char Byte;
        // A cut stream gives 0 rather than an error, and the end flag stays down because the final
        // block never completed.
        EXPECT_EQ(Reader.Read(&Byte, 1), 0);
        EXPECT_FALSE(Reader.EndOfStream()) << Keep;
    }
}

TEST(ZLibReader, DamagedDataIsADataError)
{
    // First block: final, of the reserved type 3.
    TMemoryStream Damaged(std::string("\x07\x00\x00\x00", 4));
    TZLibReader Reader(Damaged, 0, Raw);
    char Buffer[16];
    // The reserved block type is rejected on the first read as zlib's data error, and the end flag
    // is not set.
    EXPECT_EQ(MessageOf<EZLibError>([&] { Reader.Read(Buffer, 16); }), "data error");
    EXPECT_FALSE(Reader.EndOfStream());
}

TEST(ZLibReader, DataThatNeedsADictionaryIsRefused)
{
    // zlib-wrapped data compressed against a preset dictionary.
    const std::string Dictionary = "GET /index.html HTTP/1.1";
    z_stream Z{};
    // Default window bits mean zlib-wrapped output, whose header records that a dictionary was
    // used.
    ASSERT_EQ(deflateInit(&Z, Z_DEFAULT_COMPRESSION), Z_OK);
    ASSERT_EQ(deflateSetDictionary(&Z, reinterpret_cast<const Bytef*>(Dictionary.data()),
                                   static_cast<uInt>(Dictionary.size())),
              Z_OK);
    // 256 bytes are ample for this short input, so a single Z_FINISH call has to reach the stream
    // end.
    std::string Compressed(256, '\0');
    std::string Input = "GET /index.html HTTP/1.1 again";
    Z.next_in = reinterpret_cast<Bytef*>(Input.data());
    Z.avail_in = static_cast<uInt>(Input.size());
    Z.next_out = reinterpret_cast<Bytef*>(Compressed.data());
    Z.avail_out = static_cast<uInt>(Compressed.size());
    ASSERT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    // Keep only the bytes deflate produced.
    Compressed.resize(Z.total_out);
    deflateEnd(&Z);

    TMemoryStream In(Compressed);
    // Positive window bits read the zlib header; inflate then asks for the dictionary, and the
    // reader reports this as an error.
    TZLibReader Reader(In, 0, 15);
    char Buffer[64];
    EXPECT_EQ(MessageOf<EZLibError>([&] { Reader.Read(Buffer, 64); }), "need dictionary");
}

TEST(ZLibReader, BadWindowBitsAreAStreamError)
{
    TMemoryStream In(ZDeflate("x"));
    // Both constructors raise zlib's stream error: 99 is no valid window size for the reader, and
    // 42 no valid level for the writer.
    EXPECT_EQ(MessageOf<EZLibError>([&] { TZLibReader Reader(In, 0, 99); }), "stream error");
    TMemoryStream Out;
    EXPECT_EQ(MessageOf<EZLibError>([&] { TZLibWriter Writer(Out, 0, 42, 0, Raw); }), "stream error");
}

// Stored data (level 0) is consumed byte for byte: after 10 bytes of output
// inflate has taken the 5-byte block header and 10 data bytes. Close gives the
// rest of the buffer back.
TEST(ZLibReader, CloseBeforeTheEndGivesUnreadInputBack)
{
    const std::string Data = MakeLogData(1000);
    const std::string Compressed = ZDeflate(Data, 0);
    TMemoryStream In(Compressed);
    TZLibReader Reader(In, 0, Raw);
    // The constructor has already read ahead into its buffer, and here that took the whole input.
    EXPECT_EQ(In.Position(), static_cast<std::int64_t>(Compressed.size()));
    char Buffer[10];
    EXPECT_EQ(Reader.Read(Buffer, 10), 10);
    Reader.Close();
    EXPECT_EQ(In.Position(), 15);
    // A second Close gives nothing back twice.
    Reader.Close();
    EXPECT_EQ(In.Position(), 15);
    // After Close the reader yields nothing.
    EXPECT_EQ(Reader.Read(Buffer, 10), 0);
}

TEST(ZLibReader, DestroyingBeforeTheEndLeavesTheStreamAlone)
{
    const std::string Compressed = ZDeflate(MakeLogData(1000), 0);
    TMemoryStream In(Compressed);
    {
        TZLibReader Reader(In, 0, Raw);
        char Buffer[10];
        Reader.Read(Buffer, 10);
    }
    // Without Close the read-ahead is not given back, so the stream stays at its end.
    EXPECT_EQ(In.Position(), static_cast<std::int64_t>(Compressed.size()));
}

TEST(ZLibStreams, ZlibWrappedDataWithPositiveWindowBits)
{
    const std::string Data = MakeLogData(70000);
    TMemoryStream Out;
    {
        // Window bits 15 wrap the data in the zlib header and checksum; level 9 is the strongest.
        TZLibWriter Writer(Out, 0, 9, Z_DEFAULT_STRATEGY, 15);
        Writer.Write(Data.data(), static_cast<std::int32_t>(Data.size()));
        Writer.Close();
    }
    // The writer left Out at its end; the reader must start from the first byte.
    Out.Seek(0, TSeekOrigin::soBeginning);
    TZLibReader Reader(Out, 0, 15);
    EXPECT_EQ(ReadAll(Reader), Data);
    EXPECT_TRUE(Reader.EndOfStream());
}

} // namespace
