// Compressed input read as a live run reads it, from a pipe that a server
// writes now and then: what has arrived is decoded and given at once, for
// every kind, whether a member ended or its writer flushed; any way of
// cutting the arrivals gives the same text; and the end, a cut, damage and
// bytes after the last member are told apart, what was decoded before the
// damage going out first.
#include "CompressedInput.h"
#include "CompressionTestSupport.h"
#include "ReadAheadStream.h"
#include "RealCompressors.h"
#include "VekExceptions.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <functional>

using namespace CompressionTest;
using RealCompressors::Filter;

namespace {

// A pipe whose writer has sent the first Arrived bytes of its data. A read
// gives at most Piece bytes of them; once they are used up, a read would
// wait for the writer: here it raises TWouldWait, which a reader that gives
// what it has decoded must not make happen before it has given it. After
// Close the rest of the data arrives and is followed by the end.
class TArrivals : public TStream {
public:
    struct TWouldWait {};

    TArrivals(std::string Data, std::size_t Piece) : FData(std::move(Data)), FPiece(Piece) {}
    void Arrive(std::size_t Arrived) { FArrived = Arrived; }
    void Close() { FArrived = FData.size(), FClosed = true; }

    std::int32_t Read(void* Buffer, std::int32_t Count) override
    {
        if (FAt == FArrived) {
            if (FClosed)
                return 0;
            throw TWouldWait{};
        }
        const std::size_t N = std::min({FArrived - FAt, FPiece, static_cast<std::size_t>(Count)});
        std::memcpy(Buffer, FData.data() + FAt, N);
        FAt += N;
        return static_cast<std::int32_t>(N);
    }
    std::int32_t Write(const void*, std::int32_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { throw EReadError(); }

private:
    std::string FData;
    std::size_t FPiece;
    std::size_t FArrived = 0;
    std::size_t FAt = 0;
    bool FClosed = false;
};

// The compressed input over Arrivals as the live run opens it.
struct TLiveReading {
    TLiveReading(TArrivals& Arrivals, TCompression Kind) : Ahead(Arrivals)
    {
        Ahead.SetShortReads(true);
        Input = std::make_unique<TCompressedInput>(Ahead, Kind, TReadPace::AsItArrives);
    }
    TReadAheadStream Ahead;
    std::unique_ptr<TCompressedInput> Input;
};

// Reads on until the text read holds Expected; fails the test where that
// would mean waiting for bytes that have not arrived.
void ReadUntil(TCompressedInput& Input, std::string& Text, const std::string& Expected, std::size_t Room)
{
    std::string Buffer(Room, '\0');
    try {
        while (Text.size() < Expected.size()) {
            const std::int32_t N = Input.ReadSome(Buffer.data(), static_cast<std::int32_t>(Room));
            ASSERT_GT(N, 0) << "ended after " << Text.size() << " bytes";
            Text.append(Buffer.data(), static_cast<std::size_t>(N));
        }
    } catch (const TArrivals::TWouldWait&) {
        FAIL() << "waited for more with " << Text.size() << " of " << Expected.size() << " bytes given";
    }
    EXPECT_TRUE(Text == Expected) << Text.size() << " bytes, not " << Expected.size();
}

// What ReadSome gives to the end, and how it ended.
struct TRest {
    std::string Text;
    std::string StopReason;
    std::string Error;
};
TRest ReadRest(TCompressedInput& Input, std::size_t Room)
{
    TRest R;
    std::string Buffer(Room, '\0');
    try {
        while (const std::int32_t N = Input.ReadSome(Buffer.data(), static_cast<std::int32_t>(Room)))
            R.Text.append(Buffer.data(), static_cast<std::size_t>(N));
        R.StopReason = Input.StopReason();
    } catch (const Exception& E) {
        R.Error = E.Message();
    }
    return R;
}

std::string Gz(const std::string& Text) { return ZDeflate(Text, Z_DEFAULT_COMPRESSION, 16 + 15); }

// Text compressed by the libraries with a flush after Before: the first
// piece returned ends where the decoder can give all of Before.
std::string GZipFlushed(const std::string& Before, const std::string& After, std::size_t& FlushedAt)
{
    z_stream Z{};
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string Out(deflateBound(&Z, Before.size() + After.size()) + 64, '\0');
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    for (const auto& [Text, Flush] : {std::pair{&Before, Z_SYNC_FLUSH}, std::pair{&After, Z_FINISH}}) {
        Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Text->data()));
        Z.avail_in = static_cast<uInt>(Text->size());
        EXPECT_NE(deflate(&Z, Flush), Z_STREAM_ERROR);
        if (Flush == Z_SYNC_FLUSH)
            FlushedAt = Out.size() - Z.avail_out;
    }
    Out.resize(Out.size() - Z.avail_out);
    deflateEnd(&Z);
    return Out;
}

std::string ZstdFlushed(const std::string& Before, const std::string& After, std::size_t& FlushedAt)
{
    ZSTD_CCtx* const C = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(C, ZSTD_c_checksumFlag, 1);
    std::string Out(ZSTD_compressBound(Before.size() + After.size()) + 64, '\0');
    ZSTD_outBuffer O{Out.data(), Out.size(), 0};
    for (const auto& [Text, Mode] : {std::pair{&Before, ZSTD_e_flush}, std::pair{&After, ZSTD_e_end}}) {
        ZSTD_inBuffer I{Text->data(), Text->size(), 0};
        while (ZSTD_compressStream2(C, &O, &I, Mode) != 0) {
        }
        if (Mode == ZSTD_e_flush)
            FlushedAt = O.pos;
    }
    ZSTD_freeCCtx(C);
    Out.resize(O.pos);
    return Out;
}

std::string XzFlushed(const std::string& Before, const std::string& After, std::size_t& FlushedAt)
{
    lzma_stream S = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_easy_encoder(&S, 1, LZMA_CHECK_CRC64), LZMA_OK);
    std::string Out(lzma_stream_buffer_bound(Before.size() + After.size()) + 64, '\0');
    S.next_out = reinterpret_cast<std::uint8_t*>(Out.data());
    S.avail_out = Out.size();
    for (const auto& [Text, Action] : {std::pair{&Before, LZMA_SYNC_FLUSH}, std::pair{&After, LZMA_FINISH}}) {
        S.next_in = reinterpret_cast<const std::uint8_t*>(Text->data());
        S.avail_in = Text->size();
        while (lzma_code(&S, Action) == LZMA_OK) {
        }
        if (Action == LZMA_SYNC_FLUSH)
            FlushedAt = Out.size() - S.avail_out;
    }
    lzma_end(&S);
    Out.resize(Out.size() - S.avail_out);
    return Out;
}

const std::string Text = MakeLogData(200000, 3);
const std::string Last = "the last record before a pause\r\n";

} // namespace

// A writer that ends a member (frame, stream) after a record, or flushes
// it: the record comes out of the bytes that have arrived, without a wait
// for more, though more is to come. Then the rest follows.
TEST(ArrivingInput, WhatHasArrivedIsDecodedAtOnce)
{
    const std::string Before = Text + Last, After = MakeLogData(5000, 4);
    struct TCase {
        const char* Name;
        TCompression Kind;
        std::function<std::string(std::size_t&)> Make;
    };
    const auto Members = [&](std::string (*Compress)(const std::string&)) {
        return [&, Compress](std::size_t& At) {
            const std::string First = Compress(Before);
            At = First.size();
            return First + Compress(After);
        };
    };
    const TCase Cases[] = {
        {"gzip members", TCompression::GZip, Members([](const std::string& T) { return Gz(T); })},
        {"zstd frames", TCompression::Zstd, Members([](const std::string& T) { return Filter("zstd -q -c", T); })},
        {"xz streams", TCompression::Xz, Members([](const std::string& T) { return Filter("xz -q -c -1", T); })},
        {"bzip2 streams", TCompression::BZip2, Members([](const std::string& T) { return Filter("bzip2 -q -c -1", T); })},
        {"gzip flushed", TCompression::GZip, [&](std::size_t& At) { return GZipFlushed(Before, After, At); }},
        {"zstd flushed", TCompression::Zstd, [&](std::size_t& At) { return ZstdFlushed(Before, After, At); }},
        {"xz flushed", TCompression::Xz, [&](std::size_t& At) { return XzFlushed(Before, After, At); }},
    };
    for (const TCase& C : Cases)
        for (const std::size_t Piece : {std::size_t(1000), std::size_t(1) << 20}) {
            SCOPED_TRACE(std::string(C.Name) + ", pieces of " + std::to_string(Piece));
            std::size_t At = 0;
            TArrivals Arrivals(C.Make(At), Piece);
            Arrivals.Arrive(At);
            TLiveReading Reading(Arrivals, C.Kind);
            std::string Got;
            ReadUntil(*Reading.Input, Got, Before, 65536);
            Arrivals.Close();
            const TRest Rest = ReadRest(*Reading.Input, 65536);
            EXPECT_EQ(Rest.Error, "");
            EXPECT_EQ(Rest.StopReason, "");
            EXPECT_TRUE(Got + Rest.Text == Before + After);
        }
}

// However the bytes arrive and whatever room each read has, the members of
// every kind, joined, read as their text.
TEST(ArrivingInput, AnyPiecesGiveTheSameText)
{
    const std::string One = Text.substr(0, 60000), Two = MakeLogData(777, 4);
    const struct {
        const char* Name;
        TCompression Kind;
        std::string Bytes;
    } Series[] = {
        {"gzip", TCompression::GZip, Gz(One) + Gz("") + Gz(Two)},
        {"zstd", TCompression::Zstd, Filter("zstd -q -c", One) + Filter("zstd -q -c", "") + Filter("zstd -q -c", Two)},
        {"xz with padding", TCompression::Xz, Filter("xz -q -c", One) + std::string(8, '\0') + Filter("xz -q -c", Two)},
        {"bzip2", TCompression::BZip2, Filter("bzip2 -q -c", One) + Filter("bzip2 -q -c", Two)},
        {"every kind", TCompression::GZip, Gz(One) + Filter("zstd -q -c", Two) + Gz("")},
    };
    for (const auto& S : Series)
        for (const std::size_t Piece : {std::size_t(1), std::size_t(3), std::size_t(10), std::size_t(4096), S.Bytes.size()})
            for (const std::size_t Room : {std::size_t(1), std::size_t(100), std::size_t(65536)}) {
                if (Piece == 1 && Room == 1)
                    continue; // the same as Room 100, only slower
                SCOPED_TRACE(std::string(S.Name) + ", pieces of " + std::to_string(Piece) + ", room " + std::to_string(Room));
                TArrivals Arrivals(S.Bytes, Piece);
                Arrivals.Close();
                TLiveReading Reading(Arrivals, S.Kind);
                const TRest Rest = ReadRest(*Reading.Input, Room);
                EXPECT_EQ(Rest.Error, "");
                EXPECT_EQ(Rest.StopReason, "");
                EXPECT_TRUE(Rest.Text == One + Two) << Rest.Text.size();
            }
}

// A member cut short gives what came and then says so; damage and bytes
// after the last member that are no padding raise their error, once the
// text decoded before them has been given.
TEST(ArrivingInput, EndsCutsAndDamage)
{
    const std::string Member = Gz(Text);
    std::string BadChecksum = Member;
    BadChecksum[BadChecksum.size() - 8] ^= 1;
    std::string BadData = Member;
    BadData[BadData.size() / 2] ^= 0x55;
    BadData[BadData.size() / 2 + 1] ^= 0x55;
    std::string Zst = Filter("zstd -q -c", Text);
    std::string BadZst = Zst;
    BadZst[BadZst.size() - 2] ^= 1; // its checksum
    const struct {
        const char* Name;
        TCompression Kind;
        std::string Bytes;
        std::string StopReason;
        std::string Error;       // "*": some message
        bool Whole;              // the whole text comes first
    } Cases[] = {
        {"gzip cut short", TCompression::GZip, Member.substr(0, Member.size() - 5), "unexpected end of gzip stream", "", true},
        {"gzip cut in its data", TCompression::GZip, Member.substr(0, Member.size() / 2), "unexpected end of gzip stream", "", false},
        {"zstd cut short", TCompression::Zstd, Zst.substr(0, Zst.size() / 2), "unexpected end of zstd stream", "", false},
        {"gzip checksum", TCompression::GZip, BadChecksum, "", "checksum error", true},
        {"gzip data", TCompression::GZip, BadData, "", "*", false},
        {"zstd checksum", TCompression::Zstd, BadZst, "", "zstd: Restored data doesn't match checksum", false},
        {"junk after gzip", TCompression::GZip, Member + "junk", "", "trailing garbage after the compressed data", true},
        {"a gzip magic byte alone", TCompression::GZip, Member + "\x1F", "unexpected end of gzip stream", "", true},
        {"zeros after gzip", TCompression::GZip, Member + std::string(5, '\0'), "", "", true},
    };
    for (const auto& C : Cases)
        for (const std::size_t Piece : {std::size_t(100), C.Bytes.size()}) {
            SCOPED_TRACE(std::string(C.Name) + ", pieces of " + std::to_string(Piece));
            TArrivals Arrivals(C.Bytes, Piece);
            Arrivals.Close();
            TLiveReading Reading(Arrivals, C.Kind);
            const TRest Rest = ReadRest(*Reading.Input, 1 << 20);
            EXPECT_EQ(Rest.StopReason, C.StopReason);
            if (C.Error == "*")
                EXPECT_NE(Rest.Error, "");
            else
                EXPECT_EQ(Rest.Error, C.Error);
            if (C.Error != "*") // a flipped data byte may be decoded wrongly before it is found
                EXPECT_TRUE(Text.starts_with(Rest.Text));
            if (C.Whole)
                EXPECT_TRUE(Rest.Text == Text) << Rest.Text.size();
        }
    // The error stays: a later read raises it again.
    TArrivals Arrivals(BadChecksum, BadChecksum.size());
    Arrivals.Close();
    TLiveReading Reading(Arrivals, TCompression::GZip);
    ReadRest(*Reading.Input, 1 << 20);
    char Byte;
    EXPECT_EQ(MessageOf<Exception>([&] { Reading.Input->ReadSome(&Byte, 1); }), "checksum error");
}
