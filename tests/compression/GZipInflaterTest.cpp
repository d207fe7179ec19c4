// The gzip inflater that takes compressed bytes as they arrive: every way of
// cutting a series of members into pieces gives the same text, what has been
// fed is inflated at once, and the end of a series, a cut-short member and a
// damaged trailer are told apart.
#include "GZipInflater.h"
#include "VekExceptions.h"

#include "CompressionTestSupport.h"

#include <string>
#include <vector>

using namespace CompressionTest;

namespace {

std::string GZipMember(const std::string& Text)
{
    return ZDeflate(Text, Z_DEFAULT_COMPRESSION, 16 + 15);
}

// Feeds Input in pieces of Piece bytes, inflating into buffers of Room
// bytes after each; what was made so far is checked after every piece.
struct TFed {
    std::string Text;
    bool Ended = false;
    bool Inside = false;
};
TFed FeedInPieces(const std::string& Input, std::size_t Piece, std::size_t Room)
{
    TGZipInflater Inflater;
    TFed Result;
    std::vector<char> Buffer(Room);
    for (std::size_t At = 0; At < Input.size() && !Inflater.Ended(); At += Piece) {
        const std::string Fed = Input.substr(At, Piece); // gone once inflated: nothing may point into it
        Inflater.Feed(Fed.data(), Fed.size());
        while (const std::size_t N = Inflater.Inflate(Buffer.data(), Buffer.size()))
            Result.Text.append(Buffer.data(), N);
    }
    Result.Ended = Inflater.Ended();
    Result.Inside = Inflater.InsideMember();
    return Result;
}

} // namespace

TEST(GZipInflater, AnyPiecesGiveTheSameText)
{
    const std::string One = MakeLogData(200000, 3), Two = MakeLogData(777, 4);
    const std::string Series = GZipMember(One) + GZipMember("") + GZipMember(Two);
    for (const std::size_t Piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(10),
                                    std::size_t(4096), Series.size()})
        for (const std::size_t Room : {std::size_t(1), std::size_t(100), std::size_t(65536)}) {
            if (Piece == 1 && Room == 1)
                continue; // the same as Room 100, only slower
            const TFed Fed = FeedInPieces(Series, Piece, Room);
            EXPECT_TRUE(Fed.Text == One + Two) << Piece << " " << Room;
            EXPECT_FALSE(Fed.Ended);
            EXPECT_FALSE(Fed.Inside);
        }
}

// A writer that flushes (Z_SYNC_FLUSH) after a record: the record comes out
// of the bytes fed so far, though the member goes on.
TEST(GZipInflater, WhatHasArrivedIsInflatedAtOnce)
{
    z_stream Z{};
    ASSERT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string Record = MakeLogData(50000, 5) + "the last record\r\n";
    std::string Flushed(deflateBound(&Z, Record.size()) + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Record.data()));
    Z.avail_in = static_cast<uInt>(Record.size());
    Z.next_out = reinterpret_cast<Bytef*>(Flushed.data());
    Z.avail_out = static_cast<uInt>(Flushed.size());
    ASSERT_EQ(deflate(&Z, Z_SYNC_FLUSH), Z_OK);
    Flushed.resize(Flushed.size() - Z.avail_out);
    deflateEnd(&Z);

    const TFed Fed = FeedInPieces(Flushed, 1000, 4096);
    EXPECT_TRUE(Fed.Text == Record);
    EXPECT_TRUE(Fed.Inside);
}

TEST(GZipInflater, EndsCutsAndDamage)
{
    const std::string Text = MakeLogData(30000, 6);
    const std::string Member = GZipMember(Text);
    // Bytes after a member that are no member end the series, also when
    // the first of them looks like one and comes alone.
    for (const std::string& Junk : {std::string("junk"), std::string("\x1F" "x"), std::string("\x1F")}) {
        const TFed Fed = FeedInPieces(Member + Junk, Member.size(), 65536);
        EXPECT_EQ(Fed.Text, Text);
        EXPECT_EQ(Fed.Ended, Junk.size() > 1) << Junk;
        EXPECT_FALSE(Fed.Inside);
        const TFed Split = FeedInPieces(Member + Junk, Member.size() + 1, 65536);
        EXPECT_EQ(Split.Text, Text);
        EXPECT_EQ(Split.Ended, Junk.size() > 1) << Junk;
    }
    // A member cut short: what came is there, and the member is unfinished.
    const TFed Cut = FeedInPieces(Member.substr(0, Member.size() - 5), 100, 65536);
    EXPECT_TRUE(Cut.Inside);
    EXPECT_EQ(Cut.Text, Text);
    // A trailer that does not match.
    std::string Damaged = Member;
    Damaged[Damaged.size() - 8] ^= 1;
    EXPECT_EQ(MessageOf<EGZipError>([&] { FeedInPieces(Damaged, 1000, 65536); }), "checksum error");
    // What was inflated before the damage was found is given out first (a
    // live run writes its whole records); the error comes with the next call.
    TGZipInflater Inflater;
    Inflater.Feed(Damaged.data(), Damaged.size());
    std::string Out(Text.size() + 100, '\0');
    EXPECT_EQ(Inflater.Inflate(Out.data(), Out.size()), Text.size());
    EXPECT_TRUE(Out.starts_with(Text));
    EXPECT_EQ(MessageOf<EGZipError>([&] { Inflater.Inflate(Out.data(), Out.size()); }), "checksum error");
    EXPECT_EQ(MessageOf<EGZipError>([&] { Inflater.Inflate(Out.data(), Out.size()); }), "checksum error");
    std::string Broken = Member;
    Broken[Broken.size() / 2] ^= 0x55;
    Broken[Broken.size() / 2 + 1] ^= 0x55;
    EXPECT_NE(MessageOf<EVekException>([&] { FeedInPieces(Broken, 1000, 65536); }), "<no exception>");
}
