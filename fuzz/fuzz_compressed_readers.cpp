// The readers of zstd, xz and bzip2 over arbitrary bytes, each checked
// against its library's one-shot decoder, and TCompressedInput, which
// chooses among all readers by the first bytes, over the same bytes.
//
// Each reader reads one member (a zstd frame, an xz stream, a bzip2
// stream). Whatever the bytes are, it ends the member, stops where they are
// cut short with a reason ("unexpected end of zstd stream"), or raises its
// library's reason for damage ("zstd: ...") once the text before it has
// gone out, and again at every later read; the same way whatever the read
// sizes. Where the one-shot decoder decodes the member, the reader gives
// the same text and leaves the stream right behind the member; where it
// refuses, the reader stops or fails too. TCompressedInput must end the
// same way in large and in small reads.
#include "BZip2Reader.h"
#include "CompressedInput.h"
#include "Exceptions.h"
#include "MemoryStream.h"
#include "XzReader.h"
#include "ZstdReader.h"

#include <bzlib.h>
#include <lzma.h>
#define ZSTD_STATIC_LINKING_ONLY // the bound of a frame's text and its header
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail = {})
{
    std::fprintf(stderr, "fuzz_compressed_readers: %s %s\n", What, Detail.c_str());
    std::abort();
}

// More text than this from a member of a few kilobytes is not compared: the
// one-shot decoders need all of it in memory at once, and reading it in
// reads of a byte takes long.
constexpr std::size_t MaxText = 256 << 10;

constexpr std::int32_t LargeRead = 1 << 20;

// One buffer for every read, made once: a megabyte made and cleared for
// each would cost more than the decoding.
char* ReadBuffer()
{
    static std::string Buffer(static_cast<std::size_t>(LargeRead), '\0');
    return Buffer.data();
}

struct TOutcome {
    bool Whole = false;         // the member ended
    std::string Text;
    std::string Reason;         // why it stopped or failed, when it did not end
    std::int64_t Position = -1; // of the stream underneath after a whole member
};

template <typename TReader>
TOutcome ReadMember(std::string_view Bytes, std::int32_t ReadSize)
{
    TOutcome Result;
    TMemoryStream Source(Bytes);
    TReader Reader(Source);
    char* const Block = ReadBuffer();
    for (;;) {
        std::int32_t N = 0;
        try {
            N = Reader.Read(Block, ReadSize);
        } catch (const Exception& E) { // damage
            Result.Reason = E.Message();
            if (!Result.Reason.starts_with(Reader.KindName() + std::string(": ")))
                Fail("damage without its library's name:", Result.Reason);
            try {
                Reader.Read(Block, ReadSize);
            } catch (const Exception& Again) {
                if (Again.Message() == Result.Reason)
                    return Result;
            }
            Fail("damage not raised again");
        }
        if (N < 0 || N > ReadSize)
            Fail("read count out of range");
        Result.Text.append(Block, static_cast<std::size_t>(N));
        if (Reader.EndOfStream()) {
            if (Reader.Read(Block, ReadSize) != 0)
                Fail("text after the end of the member");
            Result.Whole = true;
            Result.Position = Source.Position();
            return Result;
        }
        if (N == 0) {
            Result.Reason = Reader.StopReason();
            if (!Result.Reason.starts_with("unexpected end of "))
                Fail("stopped without being cut short:", Result.Reason);
            Reader.Close();
            return Result;
        }
        if (Result.Text.size() > MaxText)
            return Result; // neither: not compared
    }
}

// One of the two begins the other.
bool SameStart(const std::string& A, const std::string& B)
{
    return A.compare(0, B.size(), B) == 0 || B.compare(0, A.size(), A) == 0;
}

// Two reasons for the same stop: the same, or both damage that a library
// named ("zstd: ..."). libzstd decodes a frame that fits into the room it is
// given in one pass, and its checks there name some damage otherwise than
// those of its streaming decoder.
bool SameReason(const std::string& A, const std::string& B)
{
    const auto Library = [](const std::string& Reason) { return Reason.substr(0, Reason.find(": ") + 1); };
    return A == B || (!Library(A).empty() && Library(A) == Library(B));
}

// The outcome must not depend on the read size. Only where a member stops,
// the text may: a library that meets damage (zstd: a wrong checksum) keeps
// what it decoded in that call to itself, and more of it went out in small
// reads.
template <typename TReader>
TOutcome ReadTwice(std::string_view Bytes, std::int32_t SmallRead)
{
    const TOutcome Large = ReadMember<TReader>(Bytes, LargeRead);
    const TOutcome Small = ReadMember<TReader>(Bytes, SmallRead);
    const auto TooLong = [](const TOutcome& Got) { return !Got.Whole && Got.Reason.empty(); };
    if (TooLong(Large) || TooLong(Small))
        return {}; // one read past the text compared
    if (Large.Whole != Small.Whole || !SameReason(Large.Reason, Small.Reason) || Large.Position != Small.Position)
        Fail("the outcome depends on the read size:", Large.Reason + " / " + Small.Reason);
    if (Large.Whole ? Large.Text != Small.Text : !SameStart(Large.Text, Small.Text))
        Fail("the text depends on the read size");
    return Large;
}

void CheckZstd(std::string_view Bytes, std::int32_t SmallRead)
{
    const TOutcome Got = ReadTwice<TZstdReader>(Bytes, SmallRead);
    if (!Got.Whole && Got.Reason.empty())
        return; // too much text to compare
    const std::size_t FrameSize = ZSTD_findFrameCompressedSize(Bytes.data(), Bytes.size());
    if (ZSTD_isError(FrameSize)) { // cut short, or no frame
        if (Got.Whole)
            Fail("zstd: a frame the library cannot delimit ended");
        return;
    }
    const unsigned long long Bound = ZSTD_decompressBound(Bytes.data(), FrameSize);
    if (ZSTD_isError(Bound) || Bound > MaxText)
        return;
    std::string Expected(static_cast<std::size_t>(Bound), '\0');
    const std::size_t R = ZSTD_decompress(Expected.data(), Expected.size(), Bytes.data(), FrameSize);
    if (ZSTD_isError(R)) {
        if (Got.Whole)
            Fail("zstd: the reader ended a frame the library refuses:", ZSTD_getErrorName(R));
        return;
    }
    Expected.resize(R);
    // The one-shot decoder has the whole output and needs no window; the
    // reader refuses windows over its limit.
    ZSTD_frameHeader Header{};
    if (!Got.Whole && ZSTD_getFrameHeader(&Header, Bytes.data(), FrameSize) == 0 &&
        Header.windowSize > (1ull << TZstdReader::MaxWindowLog))
        return;
    if (!Got.Whole)
        Fail("zstd: the reader stopped where the library decodes:", Got.Reason);
    if (Got.Text != Expected)
        Fail("zstd: the text differs from the library's");
    if (Got.Position != static_cast<std::int64_t>(FrameSize))
        Fail("zstd: the stream does not stand behind the frame");
}

void CheckXz(std::string_view Bytes, std::int32_t SmallRead)
{
    const TOutcome Got = ReadTwice<TXzReader>(Bytes, SmallRead);
    if (!Got.Whole && Got.Reason.empty())
        return; // too much text to compare
    // Room for the reader's text and a little more: enough for the text the
    // library agrees on, and no megabyte to clear on every run.
    std::string Expected(Got.Text.size() + 64, '\0');
    for (;;) {
        std::uint64_t Limit = TXzReader::MemoryLimit;
        std::size_t InPos = 0, OutPos = 0;
        const lzma_ret R = lzma_stream_buffer_decode(&Limit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(Bytes.data()),
                                                     &InPos, Bytes.size(), reinterpret_cast<std::uint8_t*>(Expected.data()),
                                                     &OutPos, Expected.size());
        // Given all of the input, it fails so only for want of room.
        if (R == LZMA_BUF_ERROR && Expected.size() <= MaxText) {
            Expected.resize(Expected.size() * 4);
            continue;
        }
        if (R == LZMA_BUF_ERROR)
            return; // too much text to compare
        if (R != LZMA_OK) {
            if (Got.Whole)
                Fail("xz: the reader ended a stream the library refuses:", std::to_string(R));
            return;
        }
        Expected.resize(OutPos);
        if (!Got.Whole)
            Fail("xz: the reader stopped where the library decodes:", Got.Reason);
        if (Got.Text != Expected)
            Fail("xz: the text differs from the library's");
        if (Got.Position != static_cast<std::int64_t>(InPos))
            Fail("xz: the stream does not stand behind the stream");
        return;
    }
}

// The one-shot decoder of bzip2 over Bytes, with room for Room bytes of
// text at first: BZ_OK, or its failure; Text gets the text of a stream that
// ended.
int BZip2Decode(std::string_view Bytes, std::size_t Room, std::string& Text)
{
    Text.assign(Room, '\0');
    for (;;) {
        unsigned Length = static_cast<unsigned>(Text.size());
        const int R = BZ2_bzBuffToBuffDecompress(Text.data(), &Length, const_cast<char*>(Bytes.data()),
                                                 static_cast<unsigned>(Bytes.size()), 0, 0);
        if (R == BZ_OUTBUFF_FULL && Text.size() <= MaxText) {
            Text.resize(Text.size() * 4);
            continue;
        }
        Text.resize(R == BZ_OK ? Length : 0);
        return R;
    }
}

void CheckBZip2(std::string_view Bytes, std::int32_t SmallRead)
{
    const TOutcome Got = ReadTwice<TBZip2Reader>(Bytes, SmallRead);
    if (!Got.Whole && Got.Reason.empty())
        return; // too much text to compare
    std::string Expected;
    const int R = BZip2Decode(Bytes, Got.Text.size() + 64, Expected);
    if (R == BZ_OUTBUFF_FULL)
        return; // too much text to compare
    if (R != BZ_OK) {
        if (Got.Whole)
            Fail("bzip2: the reader ended a stream the library refuses:", std::to_string(R));
        return;
    }
    if (!Got.Whole)
        Fail("bzip2: the reader stopped where the library decodes:", Got.Reason);
    if (Got.Text != Expected)
        Fail("bzip2: the text differs from the library's");
    // The one-shot decoder does not say where the stream ends: it must end
    // within the bytes the reader took, and not one byte before.
    std::string Again;
    const auto Taken = static_cast<std::size_t>(Got.Position);
    if (BZip2Decode(Bytes.substr(0, Taken), Expected.size() + 64, Again) != BZ_OK || Again != Expected)
        Fail("bzip2: the stream reaches beyond where the reader stands");
    if (Taken > 0 && BZip2Decode(Bytes.substr(0, Taken - 1), Expected.size() + 64, Again) == BZ_OK)
        Fail("bzip2: the reader took a byte after the stream");
}

struct TJoined {
    std::string Text;
    std::string Reason;
    std::string Error;
};

// Every member of the bytes through TCompressedInput, in reads of ReadSize.
TJoined ReadJoined(std::string_view Bytes, std::int32_t ReadSize)
{
    TJoined Result;
    TMemoryStream Source(Bytes);
    try {
        const TCompression Kind = SniffCompression(Source);
        if (Kind == TCompression::None)
            return Result;
        TCompressedInput Input(Source, Kind);
        char* const Block = ReadBuffer();
        for (std::int32_t N; (N = Input.Read(Block, ReadSize)) > 0;) {
            Result.Text.append(Block, static_cast<std::size_t>(N));
            if (Result.Text.size() > MaxText)
                return {"", "", "too long"};
        }
        if (!Input.Ended())
            Fail("joined input: no text before its end");
        Result.Reason = Input.StopReason();
        Input.Close();
    } catch (const Exception& E) { // damage, of any kind
        Result.Error = E.Message();
        Result.Text.clear();
    }
    return Result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
    std::uint32_t Hash = static_cast<std::uint32_t>(Size);
    for (std::size_t I = 0; I < Size && I < 64; ++I)
        Hash = Hash * 31 + Data[I];
    static const std::int32_t SmallReads[] = {1, 2, 3, 7, 100, 4099};
    const std::int32_t SmallRead = SmallReads[Hash % 6];

    // Each reader where its kind begins, and the others on it: a reader must
    // stop cleanly on bytes of another kind.
    CheckZstd(Bytes, SmallRead);
    CheckXz(Bytes, SmallRead);
    CheckBZip2(Bytes, SmallRead);

    const TJoined Large = ReadJoined(Bytes, LargeRead);
    const TJoined Small = ReadJoined(Bytes, SmallRead);
    if (Large.Error == "too long" || Small.Error == "too long")
        return 0;
    if (!SameReason(Large.Reason, Small.Reason) || !SameReason(Large.Error, Small.Error) ||
        (Large.Reason.empty() ? Large.Text != Small.Text : !SameStart(Large.Text, Small.Text)))
        Fail("joined input: the outcome depends on the read size:", Large.Reason + Large.Error + " / " + Small.Reason + Small.Error);
    return 0;
}
