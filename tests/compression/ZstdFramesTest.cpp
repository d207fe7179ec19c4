// zstd output: frames of TMemberWriter::MemberSize bytes of the data each,
// compressed on the shared workers, which the real zstd program and the
// program's own reader join into the data.
#include "CompressedInput.h"
#include "CompressionTestSupport.h"
#include "MemberWriter.h"
#include "RealCompressors.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace CompressionTest;

namespace {

constexpr std::size_t Frame = TMemberWriter::MemberSize;

// The number of frames `zstd -l` counts in File.
std::size_t FramesOf(const std::string& File)
{
    TTempDir Dir;
    WriteFile(Dir.File("out.zst"), File);
    std::istringstream Listing(RealCompressors::Output("zstd -l '" + Dir.File("out.zst") + "'"));
    std::string Header;
    std::size_t Frames = 0;
    std::getline(Listing, Header);
    Listing >> Frames;
    return Frames;
}

TEST(ZstdFrames, TheRealZstdAndTheProgramReadTheDataBack)
{
    const struct {
        std::size_t Size;
        std::size_t Piece;
        std::int32_t Level;
    } Cases[] = {
        {0, 1, 3},                          // an empty zstd file
        {100, 7, 1},
        {2 * Frame + 12345, 65536 + 3, 3},  // three frames, the last one short
        {Frame, Frame, 19},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(testing::Message() << C.Size << " bytes at level " << C.Level);
        const std::string Data = MakeLogData(C.Size, static_cast<std::uint32_t>(C.Size + 1));
        TMemoryStream Out;
        TMemberWriter Writer(Out, TCompression::Zstd, C.Level);
        for (std::size_t Pos = 0; Pos < Data.size(); Pos += C.Piece)
            Writer.WriteBuffer(Data.data() + Pos, std::min(C.Piece, Data.size() - Pos));
        Writer.Close();
        EXPECT_TRUE(RealCompressors::Filter("zstd -q -dc", Out.Data()) == Data);
        EXPECT_EQ(FramesOf(Out.Data()), std::max<std::size_t>(1, (C.Size + Frame - 1) / Frame));
        TMemoryStream In(Out.Data());
        TCompressedInput Input(In, TCompression::Zstd);
        EXPECT_TRUE(ReadAll(Input, 100000) == Data);
        EXPECT_EQ(Input.StopReason(), "");
    }
    // Frames carry their checksum, as the zstd program writes them.
    TMemoryStream Out;
    TMemberWriter Writer(Out, TCompression::Zstd, 3);
    Writer.WriteBuffer("a\r\n", 3);
    Writer.Close();
    TTempDir Dir;
    WriteFile(Dir.File("out.zst"), Out.Data());
    EXPECT_NE(RealCompressors::Output("zstd -lv '" + Dir.File("out.zst") + "' 2>&1").find("XXH64"), std::string::npos);
}

TEST(ZstdFrames, LevelsOutsideOneToNineteenAreRefused)
{
    TMemoryStream Out;
    for (const std::int32_t Level : {0, -1, 20, 22})
        EXPECT_EQ(MessageOf<ECompressionError>([&] { TMemberWriter Writer(Out, TCompression::Zstd, Level); }),
                  "zstd level out of range (1 to 19)")
            << Level;
    EXPECT_EQ(MessageOf<ECompressionError>([&] { TMemberWriter Writer(Out, TCompression::Xz, 6); }), "no xz output");
}

} // namespace
