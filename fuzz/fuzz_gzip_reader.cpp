// TGZipReader over arbitrary bytes.
//
// Each input is read to its end twice: with the buffer and read sizes the
// split job uses, and with tiny ones derived from the input. Whatever the
// bytes are, only the program's own exceptions may leave the reader, and
// both readings must end the same way. Where zlib's own gzip decoder and the
// reader accept the same headers, they must agree on the outcome, the data
// and where the member ends.
#include "GZipStreams.h"
#include "MemoryStream.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* What, const std::string& Detail = {})
{
    std::fprintf(stderr, "fuzz_gzip_reader: %s %s\n", What, Detail.c_str());
    std::abort();
}

enum class TEnd { Member, Truncated, Failed };

struct TOutcome {
    TEnd End = TEnd::Failed;
    std::string Data;        // what the reads delivered
    std::string Message;     // the exception's text when Failed
    std::int64_t Position = -1; // of the stream underneath after a whole member
};

TOutcome ReadAll(std::string_view Bytes, std::int32_t BufferSize, std::int32_t ReadSize)
{
    TOutcome Result;
    TMemoryStream Source(Bytes);
    try {
        TGZipReader Reader(Source, BufferSize, "\r\n");
        if (Reader.FileName().find('\0') != std::string::npos)
            Fail("NUL inside the stored file name");
        std::string Block(static_cast<std::size_t>(ReadSize), '\0');
        for (;;) {
            const std::int32_t N = Reader.Read(Block.data(), ReadSize);
            if (N < 0 || N > ReadSize)
                Fail("read count out of range");
            Result.Data.append(Block.data(), static_cast<std::size_t>(N));
            if (Reader.EndOfStream()) {
                if (Reader.Read(Block.data(), ReadSize) != 0)
                    Fail("data after the end of the member");
                Result.End = TEnd::Member;
                Result.Position = Source.Position();
                break;
            }
            if (N == 0) {
                Result.End = TEnd::Truncated;
                break;
            }
        }
        Reader.Close();
    } catch (const Exception& E) {
        Result.End = TEnd::Failed;
        Result.Message = E.Message();
        if (Result.Message.empty())
            Fail("exception without a message");
    }
    // Anything else (std::bad_alloc, a foreign exception) leaves the target
    // and libFuzzer reports it.
    return Result;
}

// zlib's own decoder over the first gzip member. Returns true when the
// member is complete and its trailer right; Consumed is then its length.
bool ZLibGunzip(std::string_view Bytes, std::string& Data, std::size_t& Consumed)
{
    z_stream Z{};
    if (inflateInit2(&Z, 16 + MAX_WBITS) != Z_OK)
        Fail("inflateInit2");
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Bytes.data()));
    Z.avail_in = static_cast<uInt>(Bytes.size());
    unsigned char Out[16384];
    int R;
    do {
        Z.next_out = Out;
        Z.avail_out = sizeof Out;
        R = inflate(&Z, Z_NO_FLUSH);
        Data.append(reinterpret_cast<char*>(Out), sizeof Out - Z.avail_out);
    } while (R == Z_OK);
    Consumed = Bytes.size() - Z.avail_in;
    inflateEnd(&Z);
    return R == Z_STREAM_END;
}

const char* EndName(TEnd End)
{
    return End == TEnd::Member ? "member" : End == TEnd::Truncated ? "truncated" : "failed";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);

    const TOutcome Plain = ReadAll(Bytes, 32768, 65536);

    // Small buffers and reads move every seam of the compressed and the
    // decompressed data; the outcome must not depend on them.
    std::uint32_t Hash = static_cast<std::uint32_t>(Size);
    for (std::size_t I = 0; I < Size && I < 64; ++I)
        Hash = Hash * 31 + Data[I];
    static const std::int32_t BufferSizes[] = {1, 2, 3, 7, 64, 0};
    static const std::int32_t ReadSizes[] = {1, 2, 5, 100, 4096};
    const TOutcome Small = ReadAll(Bytes, BufferSizes[Hash % 6], ReadSizes[(Hash / 6) % 5]);

    if (Plain.End != Small.End || Plain.Message != Small.Message)
        Fail("outcome depends on buffer sizes:",
             std::string(EndName(Plain.End)) + " '" + Plain.Message + "' vs " + EndName(Small.End) + " '" +
                 Small.Message + "'");
    if (Plain.End != TEnd::Failed && (Plain.Data != Small.Data || Plain.Position != Small.Position))
        Fail("data depends on buffer sizes");

    // zlib refuses reserved flag bits 5 to 7 as the reader does; the reader
    // also refuses bit 1. With the same headers accepted, a member zlib
    // decodes must come out of the reader alike, and the other way round.
    if (Size >= 4 && (Data[3] & 0xE2) == 0) {
        std::string Expected;
        std::size_t Consumed = 0;
        const bool ZLibOk = ZLibGunzip(Bytes, Expected, Consumed);
        if (ZLibOk != (Plain.End == TEnd::Member))
            Fail("zlib and the reader disagree on a whole member:", EndName(Plain.End) + std::string(" '") + Plain.Message + "'");
        if (ZLibOk) {
            if (Plain.Data != Expected)
                Fail("data differs from zlib's");
            if (Plain.Position != static_cast<std::int64_t>(Consumed))
                Fail("the stream does not stand after the trailer");
        } else if (Plain.End == TEnd::Truncated && Plain.Data.size() > Expected.size()) {
            Fail("a truncated member gave more data than zlib decodes");
        }
    }
    return 0;
}
