// TGZipReader and the raw deflate reader under it over arbitrary bytes,
// with zlib as the reference decoder.
//
// Each input is read to its end twice: with the buffer and read sizes the
// split job uses, and with tiny ones derived from the input. Whatever the
// bytes are, only the program's own exceptions may leave the reader, and
// both readings must end the same way. Where zlib's own gzip decoder and the
// reader accept the same headers, they must agree on the outcome, the data
// and where the member ends. The input is also read as raw deflate data by
// TZLibReader and by zlib, which must agree in the same way.
#include "GZipStreams.h"
#include "MemoryStream.h"
#include "ZLibStreams.h"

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

// Reads Reader in reads of ReadSize until the end of its data or until a
// read brings nothing; Source is the stream under it.
template <typename TReader>
void ReadToEnd(TReader& Reader, TMemoryStream& Source, std::int32_t ReadSize, TOutcome& Result)
{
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
            return;
        }
        if (N == 0) {
            Result.End = TEnd::Truncated;
            return;
        }
    }
}

TOutcome ReadAll(std::string_view Bytes, std::int32_t BufferSize, std::int32_t ReadSize)
{
    TOutcome Result;
    TMemoryStream Source(Bytes);
    try {
        TGZipReader Reader(Source, BufferSize, "\r\n");
        if (Reader.FileName().find('\0') != std::string::npos)
            Fail("NUL inside the stored file name");
        ReadToEnd(Reader, Source, ReadSize, Result);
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

// zlib's own decoder over the first gzip member (16 + MAX_WBITS) or over
// raw deflate data (-MAX_WBITS). Data gets everything zlib delivered;
// Consumed is the length of a complete member or stream.
TEnd ZLibDecode(std::string_view Bytes, int WindowBits, std::string& Data, std::size_t& Consumed,
                std::string& Message)
{
    z_stream Z{};
    if (inflateInit2(&Z, WindowBits) != Z_OK)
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
    Message = Z.msg != nullptr ? Z.msg : "";
    inflateEnd(&Z);
    if (R == Z_STREAM_END)
        return TEnd::Member;
    // Z_BUF_ERROR: no progress possible, every input byte taken.
    return R == Z_BUF_ERROR ? TEnd::Truncated : TEnd::Failed;
}

bool IsPrefix(const std::string& Part, const std::string& Whole)
{
    return Part.size() <= Whole.size() && Whole.compare(0, Part.size(), Part) == 0;
}

// Data of a cut stream as ISA-L gives it against a fuller decoding: ISA-L
// may leave the last literal or two undecoded, depending on how input and
// output were handed to it.
constexpr std::size_t MaxCutShortfall = 2;

bool CutShort(const std::string& Got, const std::string& Full)
{
    return IsPrefix(Got, Full) && Full.size() - Got.size() <= MaxCutShortfall;
}

// One of the two begins the other.
bool SameStart(const std::string& A, const std::string& B)
{
    return IsPrefix(A, B) || IsPrefix(B, A);
}

// Whether the reader ended as zlib did. Two differences are allowed, both
// on damaged data:
// - data also cut short: zlib takes an empty code-length code and fails only
//   while decoding with it, when all the bits it needs have come; ISA-L
//   refuses such a header at once. zlib reports the cut, the reader the
//   damage.
// - a Huffman code that does not fill its code space: zlib refuses it with
//   the block header, ISA-L decodes with it what it can. Raw data may then
//   even end well for the reader; in a gzip member the CRC finds the damage.
// So the data delivered before a failure, or from such a block, must be a
// prefix of zlib's, or the other way round.
bool IncompleteCode(const std::string& ZLibMessage)
{
    return ZLibMessage == "invalid code lengths set" || ZLibMessage == "invalid literal/lengths set" ||
           ZLibMessage == "invalid distances set";
}

bool SameEnd(TEnd ZLibEnd, const std::string& ZLibMessage, TEnd ReaderEnd, const std::string& Message)
{
    return ZLibEnd == ReaderEnd || (ZLibEnd == TEnd::Truncated && ReaderEnd == TEnd::Failed && Message == "data error") ||
           (ZLibEnd == TEnd::Failed && IncompleteCode(ZLibMessage));
}

// Raw deflate data through TZLibReader.
TOutcome InflateAll(std::string_view Bytes, std::int32_t BufferSize, std::int32_t ReadSize)
{
    TOutcome Result;
    TMemoryStream Source(Bytes);
    try {
        TZLibReader Reader(Source, BufferSize, -MAX_WBITS);
        ReadToEnd(Reader, Source, ReadSize, Result);
        if (Reader.Position() != static_cast<std::int64_t>(Result.Data.size()))
            Fail("raw reader position differs from the bytes delivered");
        Reader.Close();
    } catch (const Exception& E) {
        Result.End = TEnd::Failed;
        Result.Message = E.Message();
    }
    return Result;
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
    if (Plain.End == TEnd::Member && (Plain.Data != Small.Data || Plain.Position != Small.Position))
        Fail("data depends on buffer sizes");
    if (Plain.End == TEnd::Truncated && !(CutShort(Plain.Data, Small.Data) || CutShort(Small.Data, Plain.Data)))
        Fail("data of a cut member depends on buffer sizes beyond its last bytes");

    // zlib refuses reserved flag bits 5 to 7 as the reader does; the reader
    // also refuses bit 1. With the same headers accepted, both must end the
    // same way: a whole member with the same data and length, data cut short
    // with the same data decoded, or damage, before which the reader gives
    // no more than zlib. A cut header or trailer is a read error to the
    // reader; it loses the data of the read that met it.
    if (Size >= 4 && (Data[3] & 0xE2) == 0) {
        std::string Expected, ZLibMessage;
        std::size_t Consumed = 0;
        const TEnd ZLibEnd = ZLibDecode(Bytes, 16 + MAX_WBITS, Expected, Consumed, ZLibMessage);
        const bool ReadError = Plain.End == TEnd::Failed && Plain.Message == "Stream read error";
        const TEnd ReaderEnd = ReadError ? TEnd::Truncated : Plain.End;
        // zlib checks the CRC before it reads the size; the reader reads the
        // whole trailer first, so a trailer cut after a wrong CRC is a read
        // error to it.
        const bool CutWrongTrailer = ReadError && ZLibEnd == TEnd::Failed && ZLibMessage == "incorrect data check";
        if (!SameEnd(ZLibEnd, ZLibMessage, ReaderEnd, Plain.Message) && !CutWrongTrailer)
            Fail("zlib and the reader disagree:", std::string(EndName(ZLibEnd)) + " vs " + EndName(Plain.End) +
                                                      " '" + Plain.Message + "'");
        if (ZLibEnd == TEnd::Failed && ReaderEnd != TEnd::Failed) {
            if (!SameStart(Plain.Data, Expected))
                Fail("data from a block zlib refuses differs from zlib's");
        } else if (ZLibEnd == TEnd::Member) {
            if (Plain.Data != Expected)
                Fail("data differs from zlib's");
            if (Plain.Position != static_cast<std::int64_t>(Consumed))
                Fail("the stream does not stand after the trailer");
        } else if (Plain.End == TEnd::Truncated ? !CutShort(Plain.Data, Expected)
                   : ReadError                  ? !IsPrefix(Plain.Data, Expected)
                                                : !SameStart(Plain.Data, Expected)) {
            Fail("data of an unfinished member differs from zlib's");
        }
    }

    // The same bytes as raw deflate data, from the start and from where a
    // gzip header of ten bytes would end.
    for (const std::size_t Offset : {std::size_t{0}, std::size_t{10}}) {
        if (Offset > Size)
            break;
        const std::string_view Raw = Bytes.substr(Offset);
        std::string Expected, ZLibMessage;
        std::size_t Consumed = 0;
        const TEnd ZLibEnd = ZLibDecode(Raw, -MAX_WBITS, Expected, Consumed, ZLibMessage);
        for (const TOutcome& Got : {InflateAll(Raw, 32768, 65536),
                                    InflateAll(Raw, BufferSizes[Hash % 6], ReadSizes[(Hash / 6) % 5])}) {
            if (!SameEnd(ZLibEnd, ZLibMessage, Got.End, Got.Message))
                Fail("zlib and the raw reader disagree:", std::string(EndName(ZLibEnd)) + " vs " + EndName(Got.End) +
                                                              " '" + Got.Message + "'");
            if (Got.End == TEnd::Failed && Got.Message != "data error")
                Fail("raw reader failure text:", Got.Message);
            const bool Alike = Got.End == TEnd::Failed || ZLibEnd == TEnd::Failed ? SameStart(Got.Data, Expected)
                               : Got.End == TEnd::Truncated                   ? CutShort(Got.Data, Expected)
                                                                              : Got.Data == Expected;
            if (!Alike)
                Fail("raw data differs from zlib's");
            if (Got.End == TEnd::Member && ZLibEnd == TEnd::Member && Got.Position != static_cast<std::int64_t>(Consumed))
                Fail("the raw reader does not stand after the data");
        }
    }
    return 0;
}
