// Multi-member gzip output: whatever the level, the sizes and the number of
// writers sharing a queue, the file reads back as the data written, through
// the real gzip program, zlib's gzread and the program's own gzip reader,
// member by member.
#include "CompressionTestSupport.h"
#include "MemberWriter.h"
#include "GZipReadBack.h"
#include "GZipStreams.h"

#include <memory>
#include <vector>

using namespace CompressionTest;
using GZipReadBack::TMembers;

namespace {

constexpr std::size_t Member = TGZipMemberWriter::MemberSize;

// All three readers give Data back from File (the bytes of a gzip file);
// returns the members.
TMembers ExpectReadBack(const std::string& File, const std::string& Data)
{
    TTempDir Dir;
    WriteFile(Dir.File("out.gz"), File);
    return GZipReadBack::ExpectReadBack(Dir.File("out.gz"), File, Data);
}

void WriteInPieces(TGZipMemberWriter& Writer, const std::string& Data, std::size_t Piece)
{
    for (std::size_t Pos = 0; Pos < Data.size(); Pos += Piece) {
        const auto N = static_cast<std::int32_t>(std::min(Piece, Data.size() - Pos));
        EXPECT_EQ(Writer.Write(Data.data() + Pos, N), N);
    }
}

struct TCase {
    std::size_t Size;
    std::size_t Piece;
    std::int32_t Level;
};
void PrintTo(const TCase&, std::ostream*) {}

class GZipMembers : public ::testing::TestWithParam<TCase> {};

// Members of MemberSize bytes but the last, each a whole member with the
// level byte of the level, whatever the pieces the data comes in.
TEST_P(GZipMembers, EveryReaderGetsTheDataBack)
{
    const TCase& C = GetParam();
    const std::string Data = MakeLogData(C.Size, static_cast<std::uint32_t>(C.Size + 3));
    TMemoryStream Out;
    TGZipMemberWriter Writer(Out, C.Level);
    WriteInPieces(Writer, Data, C.Piece);
    Writer.Close();
    const TMembers Members = ExpectReadBack(Out.Data(), Data);

    const std::size_t Expected = std::max<std::size_t>(1, (C.Size + Member - 1) / Member);
    ASSERT_EQ(Members.Sizes.size(), Expected);
    const char Xfl = C.Level == 1 ? '\x04' : C.Level == 9 ? '\x02' : '\0';
    for (std::size_t I = 0; I < Expected; ++I) {
        EXPECT_EQ(Members.Headers[I], std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + Xfl + '\x0e') << "member " << I;
        EXPECT_EQ(Members.Sizes[I], I + 1 < Expected ? Member : C.Size - I * Member) << "member " << I;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, GZipMembers,
    ::testing::Values(TCase{Member + 4321, 100000, -1}, TCase{Member + 4321, 100000, 0},
                      TCase{Member + 4321, 100000, 1}, TCase{Member + 4321, 100000, 2},
                      TCase{Member + 4321, 100000, 3}, TCase{Member + 4321, 100000, 4},
                      TCase{Member + 4321, 100000, 5}, TCase{Member + 4321, 100000, 6},
                      TCase{Member + 4321, 100000, 7}, TCase{Member + 4321, 100000, 8},
                      TCase{Member + 4321, 100000, 9}),
    [](const auto& Info) { return Info.param.Level < 0 ? std::string("default") : std::to_string(Info.param.Level); });

INSTANTIATE_TEST_SUITE_P(
    Sizes, GZipMembers,
    ::testing::Values(TCase{1, 4096, 6}, TCase{Member - 1, 65536, 6}, TCase{Member, Member, 6},
                      TCase{Member + 1, 7777, 6},
                      TCase{3 * Member + 17, 3 * Member + 17, 6}, // one write of more than three members
                      TCase{9 * Member, 333333, 1}),              // more than the queue holds at once
    [](const auto& Info) {
        return std::to_string(Info.param.Size) + "_bytes_in_" + std::to_string(Info.param.Piece);
    });

// A writer that got nothing writes the shortest empty gzip file, as the
// one-member writer does; Close makes it once.
TEST(GZipMembers, NoDataIsOneEmptyMember)
{
    TMemoryStream Out, Reference;
    TGZipMemberWriter Writer(Out, 6);
    EXPECT_EQ(Writer.Write("", 0), 0);
    Writer.EndMember(); // nothing pending: no member
    Writer.Close();
    Writer.Close();
    TGZipWriter One(Reference, 6, TGZipDeflate::CallerThread);
    One.Close();
    EXPECT_EQ(Out.Data(), Reference.Data());
    EXPECT_EQ(ExpectReadBack(Out.Data(), "").Sizes.size(), 1u);
}

// Writers of one queue, written to by turns in pieces of varying size, some
// ending members early, closed in an order of their own; some are dropped
// unfinished. Each stream gets only its own members, in order.
TEST(GZipMembers, WritersSharingAQueueEachGetTheirOwnData)
{
    constexpr int Writers = 12;
    TMemberQueue Queue;
    std::vector<std::string> Data;
    std::vector<std::unique_ptr<TMemoryStream>> Outs;
    std::vector<std::unique_ptr<TGZipMemberWriter>> Gz;
    std::vector<std::size_t> Done(Writers, 0);
    for (int I = 0; I < Writers; ++I) {
        Data.push_back(MakeLogData(I % 5 == 0 ? 0 : (I % 4 + 1) * 700000, static_cast<std::uint32_t>(I)));
        Outs.push_back(std::make_unique<TMemoryStream>());
        Gz.push_back(std::make_unique<TGZipMemberWriter>(*Outs.back(), I % 9 + 1, &Queue));
    }
    std::mt19937 Rng(5);
    for (bool Busy = true; Busy;) {
        Busy = false;
        for (int I = 0; I < Writers; ++I) {
            const std::size_t N = std::min<std::size_t>(Rng() % 300000 + 1, Data[I].size() - Done[I]);
            if (N == 0)
                continue;
            Gz[I]->WriteBuffer(Data[I].data() + Done[I], N);
            Done[I] += N;
            EXPECT_LE(Gz[I]->Pending(), Gz[I]->Held());
            if (Rng() % 7 == 0)
                Gz[I]->EndMember();
            EXPECT_LT(Gz[I]->Pending(), Member);
            Busy = true;
        }
    }
    for (int I = Writers - 1; I >= 0; --I) {
        if (I % 6 == 3) {
            Gz[I].reset(); // dropped with members possibly still in flight
            continue;
        }
        Gz[I]->Close();
        SCOPED_TRACE("writer " + std::to_string(I));
        ExpectReadBack(Outs[I]->Data(), Data[I]);
    }
}

// The stream underneath takes only part of the first member: the Write that
// has to write it fails, so does Close, which is not tried again; nothing of
// a later member reaches the stream.
TEST(GZipMembers, FailedWriteUnderneathRaisesAndDestroyingStaysQuiet)
{
    const std::string Data = MakeLogData((TMemberQueue::MaxInFlight + 2) * Member, 3);
    TCappedStream Out(1000);
    auto Writer = std::make_unique<TGZipMemberWriter>(Out, 6);
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer->Write(Data.data(), static_cast<std::int32_t>(Data.size())); }),
              "Stream write error");
    EXPECT_EQ(MessageOf<EWriteError>([&] { Writer->Close(); }), "Stream write error");
    EXPECT_NO_THROW(Writer->Close());
    EXPECT_NO_THROW(Writer.reset());
    EXPECT_EQ(Out.Data().size(), 1000u);
}

TEST(GZipMembers, LevelOutsideZeroToNineIsAStreamErrorAndWritesNothing)
{
    for (const std::int32_t Level : {-2, 10}) {
        TMemoryStream Out;
        EXPECT_EQ(MessageOf<EZLibError>([&] { TGZipMemberWriter Writer(Out, Level); }), "stream error") << Level;
        EXPECT_EQ(Out.Data(), "");
    }
}

} // namespace
