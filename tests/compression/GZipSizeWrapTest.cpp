// More than 4 GiB through writer and reader: the size counters wrap at 2^32
// and the trailer still checks. Nothing goes to disk: the writer feeds a
// stream the reader drains in step, so only a few MiB are held at any time.
#include "CompressionTestSupport.h"
#include "GZipStreams.h"

#include <vector>

using namespace CompressionTest;

namespace {

// Bytes written are read back in order; consumed bytes are dropped, except
// for the last MiB, which a reader may still step back into.
class TPipeStream : public TStream {
public:
    std::int32_t Write(const void* Buffer, std::int32_t Count) override
    {
        if (FPos > (32u << 20)) {
            const std::size_t Drop = FPos - (1u << 20);
            FData.erase(0, Drop);
            FPos -= Drop;
            FDropped += Drop;
        }
        FData.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Count));
        const std::size_t Tail = std::min<std::size_t>(static_cast<std::size_t>(Count), 8);
        FLast8.append(static_cast<const char*>(Buffer) + Count - Tail, Tail);
        if (FLast8.size() > 8)
            FLast8.erase(0, FLast8.size() - 8);
        return Count;
    }
    std::int32_t Read(void* Buffer, std::int32_t Count) override
    {
        const auto N = static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(Count), FData.size() - FPos));
        std::memcpy(Buffer, FData.data() + FPos, static_cast<std::size_t>(N));
        FPos += static_cast<std::size_t>(N);
        return N;
    }
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        if (Origin != TSeekOrigin::soCurrent || Offset < -static_cast<std::int64_t>(FPos) ||
            Offset > static_cast<std::int64_t>(FData.size() - FPos))
            throw EStreamError("Stream seek error");
        FPos = static_cast<std::size_t>(static_cast<std::int64_t>(FPos) + Offset);
        return static_cast<std::int64_t>(FDropped + FPos);
    }
    const std::string& Last8() const { return FLast8; }

private:
    std::string FData;
    std::size_t FPos = 0;
    std::size_t FDropped = 0;
    std::string FLast8;
};

TEST(GZipSizeWrap, MoreThanFourGiBRoundTrip)
{
    constexpr std::uint64_t Total = (std::uint64_t{1} << 32) + 16;
    constexpr std::size_t Piece = 16u << 20;
    const std::vector<char> Zeros(Piece, 0);
    std::vector<char> Buffer(Piece);

    TPipeStream Pipe;
    // Stored blocks (level 0): deflate costs no more than a copy.
    TGZipWriter Writer(Pipe, 0, 0, Z_DEFAULT_STRATEGY, "", 0, "", false, nullptr, 0);
    TGZipReader Reader(Pipe, 0, "\r\n");

    std::uint64_t Written = 0, Read = 0;
    auto Drain = [&] {
        for (std::int32_t N; (N = Reader.Read(Buffer.data(), static_cast<std::int32_t>(Piece))) > 0;)
            Read += static_cast<std::uint64_t>(N);
    };
    while (Written < Total) {
        const auto N = static_cast<std::int32_t>(std::min<std::uint64_t>(Piece, Total - Written));
        ASSERT_EQ(Writer.Write(Zeros.data(), N), N);
        Written += static_cast<std::uint64_t>(N);
        Drain();
    }
    Writer.Close();
    EXPECT_EQ(Pipe.Last8().substr(4), LE32(16)); // ISIZE: the size modulo 2^32
    EXPECT_FALSE(Reader.EndOfStream());
    Drain(); // the trailer check passes on the wrapped counters
    EXPECT_TRUE(Reader.EndOfStream());
    EXPECT_EQ(Read, Total);
}

} // namespace
