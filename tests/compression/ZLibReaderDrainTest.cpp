// Reads that take the last compressed bytes before zlib has given out all
// the data they decode to: nothing may be lost, and the end still comes.
#include "CompressionTestSupport.h"
#include "GZipStreams.h"
#include "ZLibStreams.h"

using namespace CompressionTest;

namespace {

// Short texts with repeats, so that the last codes of the data are matches
// whose copy is still pending when the final bits have been read.
std::string RepetitiveText(std::size_t Length)
{
    std::string Text;
    for (std::size_t I = 0; I < Length; ++I)
        Text.push_back("abcab"[(I * I + I / 3) % 5]);
    return Text;
}

} // namespace

// Raw deflate data with nothing behind it, read in small pieces.
TEST(ZLibReaderDrain, SmallReadsAtTheEndOfTheInputGiveEverythingAndTheEnd)
{
    for (std::size_t Length = 1; Length <= 300; ++Length) {
        const std::string Data = RepetitiveText(Length);
        const std::string Compressed = ZDeflate(Data);
        for (std::int32_t ReadSize = 1; ReadSize <= 8; ++ReadSize) {
            TMemoryStream Source(Compressed);
            TZLibReader Reader(Source, 0, -15);
            std::string Got;
            std::string Piece(static_cast<std::size_t>(ReadSize), '\0');
            for (;;) {
                const std::int32_t N = Reader.Read(Piece.data(), ReadSize);
                Got.append(Piece.data(), static_cast<std::size_t>(N));
                if (N == 0 || Reader.EndOfStream())
                    break;
            }
            ASSERT_EQ(Got, Data) << "length " << Length << ", reads of " << ReadSize;
            ASSERT_TRUE(Reader.EndOfStream()) << "length " << Length << ", reads of " << ReadSize;
        }
    }
}

// A gzip member cut inside its deflate data gives the same decodable bytes
// whether it is read in single bytes or at once.
TEST(ZLibReaderDrain, CutGzipMemberGivesTheSameBytesForEveryReadSize)
{
    const std::string Header("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    for (std::size_t Length = 1; Length <= 300; ++Length) {
        const std::string Data = RepetitiveText(Length);
        const std::string Deflated = ZDeflate(Data);
        const std::string Member = Header + Deflated.substr(0, Deflated.size() - 1);

        TMemoryStream Whole(Member);
        TGZipReader AtOnce(Whole, 0, "\r\n");
        std::string Expected(Length, '\0');
        Expected.resize(static_cast<std::size_t>(AtOnce.Read(Expected.data(), static_cast<std::int32_t>(Length))));

        TMemoryStream Source(Member);
        TGZipReader Reader(Source, 0, "\r\n");
        std::string Got;
        char One;
        while (Reader.Read(&One, 1) == 1)
            Got.push_back(One);
        ASSERT_EQ(Got, Expected) << "length " << Length;
        ASSERT_EQ(Got, Data.substr(0, Got.size())) << "length " << Length;
        ASSERT_FALSE(Reader.EndOfStream()) << "length " << Length; // the data is cut
    }
}
