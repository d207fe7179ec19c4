// Gzip members deflated in blocks on the shared worker threads: the data
// that comes back is the data of the one-thread writer, whatever the sizes,
// the level and the number of writers at work at once.
#include "CompressionTestSupport.h"
#include "GZipStreams.h"

#include <sys/wait.h>

#include <memory>
#include <vector>

using namespace CompressionTest;

namespace {

constexpr std::size_t Block = TParallelDeflater::BlockSize;

// zlib's own gzip decoder; the member must be whole and nothing may follow.
std::string Gunzip(const std::string& Member)
{
    int Code;
    std::size_t Left;
    const std::string Out = ZInflateAll(Member, 16 + MAX_WBITS, Code, Left);
    return Code == Z_STREAM_END && Left == 0 ? Out : "<not one whole member>";
}

std::string Compress(const std::string& Data, std::int32_t Level, TGZipDeflate Deflate, std::size_t Piece)
{
    TMemoryStream Out;
    TGZipWriter Writer(Out, Level, Deflate);
    for (std::size_t Pos = 0; Pos < Data.size(); Pos += Piece) {
        const auto N = static_cast<std::int32_t>(std::min(Piece, Data.size() - Pos));
        EXPECT_EQ(Writer.Write(Data.data() + Pos, N), N);
    }
    Writer.Close();
    return Out.Data();
}

struct TCase {
    std::size_t Size;
    std::size_t Piece;
    std::int32_t Level;
};
void PrintTo(const TCase&, std::ostream*) {}

class ParallelGZip : public ::testing::TestWithParam<TCase> {};

// Sizes around the block seams, writes smaller and larger than a block.
TEST_P(ParallelGZip, SameDataAsTheOneThreadWriter)
{
    const TCase& C = GetParam();
    const std::string Data = MakeLogData(C.Size, static_cast<std::uint32_t>(C.Size + 1));
    const std::string Parallel = Compress(Data, C.Level, TGZipDeflate::Workers, C.Piece);
    const std::string OneThread = Compress(Data, C.Level, TGZipDeflate::CallerThread, C.Piece);
    EXPECT_EQ(Parallel.substr(0, 10), OneThread.substr(0, 10)); // the header
    EXPECT_EQ(Parallel.substr(Parallel.size() - 8), LE32(Crc32(Data)) + LE32(static_cast<std::uint32_t>(Data.size())));
    EXPECT_TRUE(Gunzip(Parallel) == Data);
    EXPECT_TRUE(Gunzip(OneThread) == Gunzip(Parallel));

    TMemoryStream In(Parallel);
    TGZipReader Reader(In, 0, "\r\n");
    EXPECT_EQ(Reader.Level(), C.Level == 1 ? 1 : C.Level == 9 ? 9 : -1);
    EXPECT_TRUE(ReadAll(Reader, 65536) == Data);
    EXPECT_TRUE(Reader.EndOfStream());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ParallelGZip,
    ::testing::Values(TCase{0, 4096, -1}, TCase{1, 4096, -1}, TCase{Block - 1, 1 << 20, 6},
                      TCase{Block, 1 << 20, 6}, TCase{Block + 1, 1 << 20, 6}, TCase{Block + 1, 7, 6},
                      TCase{5 * Block + 32767, 100000, -1}, TCase{3 << 20, 1 << 20, 1},
                      TCase{3 << 20, 65536, 9}, TCase{2 * Block, Block, 0}),
    [](const auto& Info) {
        return std::to_string(Info.param.Size) + "_bytes_in_" + std::to_string(Info.param.Piece) + "_level_" +
               (Info.param.Level < 0 ? "default" : std::to_string(Info.param.Level));
    });

// The real gzip program accepts the member as one whole member.
TEST(ParallelGZip, GzipProgramTestsAndDecompressesIt)
{
    TTempDir Dir;
    const std::string Data = MakeLogData(3 * Block + 12345, 77);
    WriteFile(Dir.File("out.gz"), Compress(Data, 6, TGZipDeflate::Workers, 50000));
    const std::string Gzip = VARNBROOK_GZIP_PROGRAM;
    EXPECT_EQ(std::system((Gzip + " -t '" + Dir.File("out.gz") + "'").c_str()), 0);
    ASSERT_EQ(std::system((Gzip + " -dc '" + Dir.File("out.gz") + "' > '" + Dir.File("back") + "'").c_str()), 0);
    EXPECT_TRUE(ReadFile(Dir.File("back")) == Data);
}

// Many writers share the workers, written to by turns in pieces of varying
// size, closed in an order of their own; some are dropped unfinished.
TEST(ParallelGZip, ManyWritersAtOnceEachGetTheirOwnData)
{
    constexpr int Writers = 40;
    std::vector<std::string> Data;
    std::vector<std::unique_ptr<TMemoryStream>> Outs;
    std::vector<std::unique_ptr<TGZipWriter>> Gz;
    std::vector<std::size_t> Done(Writers, 0);
    for (int I = 0; I < Writers; ++I) {
        Data.push_back(MakeLogData(I % 5 == 0 ? 0 : (I % 7 + 1) * 90000, static_cast<std::uint32_t>(I)));
        Outs.push_back(std::make_unique<TMemoryStream>());
        Gz.push_back(std::make_unique<TGZipWriter>(*Outs.back(), I % 9 + 1, TGZipDeflate::Workers));
    }
    std::mt19937 Rng(5);
    for (bool Busy = true; Busy;) {
        Busy = false;
        for (int I = 0; I < Writers; ++I) {
            const std::size_t N = std::min<std::size_t>(Rng() % 70000 + 1, Data[I].size() - Done[I]);
            if (N == 0)
                continue;
            Gz[I]->WriteBuffer(Data[I].data() + Done[I], N);
            Done[I] += N;
            Busy = true;
        }
    }
    for (int I = Writers - 1; I >= 0; --I) {
        if (I % 11 == 3) {
            Gz[I].reset(); // dropped with blocks possibly still in flight
            continue;
        }
        Gz[I]->Close();
        EXPECT_TRUE(Gunzip(Outs[I]->Data()) == Data[I]) << "writer " << I;
    }
}

// The stream underneath takes only the header: the Write that has to write
// the first block fails, so does Close, which is not tried again.
TEST(ParallelGZip, FailedWriteUnderneathRaisesAndDestroyingStaysQuiet)
{
    const std::string Data = MakeLogData((TParallelDeflater::MaxInFlight + 2) * Block, 3);
    TCappedStream Out(10);
    auto Writer = std::make_unique<TGZipWriter>(Out, 6, TGZipDeflate::Workers);
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer->Write(Data.data(), static_cast<std::int32_t>(Data.size())); }),
              "Stream write error");
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer->Close(); }), "Stream write error");
    EXPECT_NO_THROW(Writer->Close());
    EXPECT_NO_THROW(Writer.reset());
    EXPECT_EQ(Out.Data().size(), 10u);
}

TEST(ParallelGZip, LevelOutsideZeroToNineIsAStreamErrorAndWritesNothing)
{
    for (const std::int32_t Level : {-2, 10}) {
        TMemoryStream Out;
        EXPECT_EQ(MessageOf<EZLibError>([&] { TGZipWriter Writer(Out, Level, TGZipDeflate::Workers); }),
                  "stream error")
            << Level;
        EXPECT_EQ(Out.Data(), "");
    }
}

} // namespace
