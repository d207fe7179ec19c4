// The ISA-L reader against zlib's own inflate on whole, cut and damaged
// data, made by zlib and by libdeflate (the members of the program's gzip
// outputs): the same outcome and the same bytes, for every buffer and read
// size.
#include "CompressionTestSupport.h"
#include "MemberWriter.h"
#include "GZipStreams.h"
#include "ZLibStreams.h"

#include <vector>

using namespace CompressionTest;

namespace {

enum class TEnd { Whole, Cut, Damaged };

struct TDecoded {
    TEnd End = TEnd::Damaged;
    std::string Data;
};

TDecoded ZLibRaw(const std::string& Compressed)
{
    TDecoded Result;
    int Code;
    std::size_t Left;
    Result.Data = ZInflateAll(Compressed, -15, Code, Left);
    Result.End = Code == Z_STREAM_END ? TEnd::Whole : Code == Z_BUF_ERROR ? TEnd::Cut : TEnd::Damaged;
    return Result;
}

TDecoded ReaderRaw(const std::string& Compressed, std::int32_t BufferSize, std::int32_t ReadSize)
{
    TMemoryStream In(Compressed);
    TZLibReader Reader(In, BufferSize, -15);
    TDecoded Result;
    std::string Piece(static_cast<std::size_t>(ReadSize), '\0');
    try {
        for (;;) {
            const std::int32_t N = Reader.Read(Piece.data(), ReadSize);
            Result.Data.append(Piece.data(), static_cast<std::size_t>(N));
            if (Reader.EndOfStream()) {
                Result.End = TEnd::Whole;
                break;
            }
            if (N == 0) {
                Result.End = TEnd::Cut;
                break;
            }
        }
    } catch (const EZLibError& E) {
        EXPECT_STREQ(E.what(), "data error");
        Result.End = TEnd::Damaged;
    }
    return Result;
}

constexpr std::size_t MaxCutShortfall = 2;

bool OneBeginsTheOther(const std::string& A, const std::string& B)
{
    const std::size_t N = std::min(A.size(), B.size());
    return A.compare(0, N, B, 0, N) == 0;
}

// Whole data must come out as zlib gives it, cut data too but for at most
// the last two bytes; before damage each may deliver a little more than the
// other (they find it at different codes).
void ExpectLikeZLib(const std::string& Compressed, const std::string& What)
{
    const TDecoded Expected = ZLibRaw(Compressed);
    for (const auto& [BufferSize, ReadSize] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {0, 1 << 20}, {0, 4096}, {1, 7}, {100, 1}, {4093, 65536}}) {
        const TDecoded Got = ReaderRaw(Compressed, BufferSize, ReadSize);
        SCOPED_TRACE(What + ", buffer " + std::to_string(BufferSize) + ", reads of " + std::to_string(ReadSize));
        ASSERT_EQ(Got.End, Expected.End);
        if (Expected.End == TEnd::Damaged) {
            EXPECT_TRUE(OneBeginsTheOther(Got.Data, Expected.Data));
        } else if (Expected.End == TEnd::Cut) {
            // ISA-L may leave the last literal or two of cut data undecoded.
            EXPECT_LE(Got.Data.size(), Expected.Data.size());
            EXPECT_LE(Expected.Data.size() - Got.Data.size(), MaxCutShortfall);
            EXPECT_TRUE(Expected.Data.compare(0, Got.Data.size(), Got.Data) == 0);
        } else {
            EXPECT_TRUE(Got.Data == Expected.Data);
        }
    }
}

// A gzip member as the program's gzip outputs are made: by libdeflate.
std::string LibdeflateMember(const std::string& Data, int Level = 6)
{
    TMemoryStream Out;
    TGZipMemberWriter Writer(Out, Level);
    Writer.WriteBuffer(Data.data(), Data.size());
    Writer.Close();
    return Out.Data();
}

// Its raw deflate data.
std::string LibdeflateRaw(const std::string& Data, int Level = 6)
{
    const std::string Member = LibdeflateMember(Data, Level);
    return Member.substr(10, Member.size() - 18);
}

std::string Repetitive(std::size_t Length)
{
    std::string Text;
    for (std::size_t I = 0; I < Length; ++I)
        Text.push_back("abcab"[(I * I + I / 3) % 5]);
    return Text;
}

// Log data at every kind of level (stored, fast, default, best), and short
// repetitive texts, whole and cut at many places.
TEST(InflateDifferential, WholeAndCutDataAsZLibDecodesIt)
{
#ifdef __SANITIZE_ADDRESS__
    const std::size_t LogSize = 50000; // reads of one byte are slow under the sanitizer
#else
    const std::size_t LogSize = 200000;
#endif
    std::vector<std::pair<std::string, std::string>> Fixtures;
    for (const int Level : {0, 1, 6, 9})
        Fixtures.emplace_back("log level " + std::to_string(Level), ZDeflate(MakeLogData(LogSize, 4), Level));
    for (const int Level : {1, 6, 9})
        Fixtures.emplace_back("libdeflate log level " + std::to_string(Level),
                              LibdeflateRaw(MakeLogData(LogSize, 5), Level));
    for (const std::size_t Length : {1, 17, 300, 5000}) {
        Fixtures.emplace_back("repetitive " + std::to_string(Length), ZDeflate(Repetitive(Length)));
        Fixtures.emplace_back("libdeflate repetitive " + std::to_string(Length), LibdeflateRaw(Repetitive(Length)));
    }
    for (const auto& [Name, Compressed] : Fixtures) {
        ExpectLikeZLib(Compressed, Name);
        for (std::size_t Cut = 0; Cut < Compressed.size(); Cut += Compressed.size() / 23 + 1)
            ExpectLikeZLib(Compressed.substr(0, Cut), Name + " cut at " + std::to_string(Cut));
        for (std::size_t Back = 1; Back <= 8 && Back <= Compressed.size(); ++Back)
            ExpectLikeZLib(Compressed.substr(0, Compressed.size() - Back), Name + " less " + std::to_string(Back));
    }
}

// Single bytes changed, over the block headers and the codes; zlib's
// outcome is the reference. Where zlib refuses a Huffman code that does not
// fill its code space, ISA-L decodes with it; such bytes are not used here.
TEST(InflateDifferential, DamagedDataAsZLibFindsIt)
{
    for (const auto& [Maker, Compressed] : {std::pair{"zlib", ZDeflate(MakeLogData(60000, 8))},
                                            std::pair{"libdeflate", LibdeflateRaw(MakeLogData(30000, 8))}}) {
        SCOPED_TRACE(Maker);
        int Compared = 0;
        for (std::size_t At = 0; At < Compressed.size(); At += 97) {
            for (const int Mask : {0x01, 0x80, 0xFF}) {
                std::string Damaged = Compressed;
                Damaged[At] = static_cast<char>(Damaged[At] ^ Mask);
                z_stream Z{};
                inflateInit2(&Z, -15);
                Z.next_in = reinterpret_cast<Bytef*>(Damaged.data());
                Z.avail_in = static_cast<uInt>(Damaged.size());
                std::string Out(1 << 20, '\0');
                Z.next_out = reinterpret_cast<Bytef*>(Out.data());
                Z.avail_out = static_cast<uInt>(Out.size());
                inflate(&Z, Z_NO_FLUSH);
                const std::string Message = Z.msg ? Z.msg : "";
                inflateEnd(&Z);
                if (Message.find(" set") != std::string::npos)
                    continue; // an incomplete code
                ExpectLikeZLib(Damaged, "byte " + std::to_string(At) + " ^ " + std::to_string(Mask));
                ++Compared;
            }
        }
        EXPECT_GT(Compared, 10);
    }
}

// Members one after another, the second cut: each reader stops on the next
// member's first byte, and the cut one gives what zlib gives. The second is
// made by libdeflate, as when a gzip output is appended to an older file.
TEST(InflateDifferential, MembersOneAfterAnotherAndTheLastCut)
{
    const std::string A = MakeLogData(70000, 1), B = MakeLogData(90000, 2);
    const std::string First = std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10) + ZDeflate(A) +
                              LE32(Crc32(A)) + LE32(static_cast<std::uint32_t>(A.size()));
    const std::string Second = LibdeflateMember(B);
    const std::string Bytes = First + Second.substr(0, Second.size() / 2);
    TMemoryStream In(Bytes);
    {
        TGZipReader Reader(In, 1000, "\r\n");
        EXPECT_TRUE(ReadAll(Reader, 3000) == A);
        EXPECT_TRUE(Reader.EndOfStream());
        Reader.Close();
    }
    EXPECT_EQ(In.Position(), static_cast<std::int64_t>(First.size()));
    TGZipReader Reader(In, 1000, "\r\n");
    const std::string Got = ReadAll(Reader, 3000);
    EXPECT_FALSE(Reader.EndOfStream());
    EXPECT_TRUE(Got == ZLibRaw(Second.substr(10, Second.size() / 2 - 10)).Data);
}

} // namespace
