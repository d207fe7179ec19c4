#include "ZLibStreams.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::int32_t DefaultBufferSize = 32768;

} // namespace

const char* ZLibErrorText(int Code)
{
    switch (Code) {
    case Z_NEED_DICT: return "need dictionary";
    case Z_STREAM_END: return "stream end";
    case Z_OK: return "";
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "unknown zlib error";
    }
}

void ZLibCheck(int Code)
{
    if (Code < 0)
        throw EZLibError(ZLibErrorText(Code));
}

// ---------------------------------------------------------------------------
// TZLibStream

TZLibStream::TZLibStream(TStream& AStream, std::int32_t ABufferSize)
    : FStream(AStream),
      FBufferSize(ABufferSize > 0 ? ABufferSize : DefaultBufferSize),
      FBuffer(new unsigned char[static_cast<std::size_t>(FBufferSize)])
{
}

TZLibStream::~TZLibStream() = default;

void TZLibStream::SetSize(std::int64_t)
{
    throw EZLibError("TZLibStream can't perform set size");
}

std::int64_t TZLibStream::Seek(std::int64_t, TSeekOrigin)
{
    throw EZLibError("TZLibStream can't perform seek");
}

// ---------------------------------------------------------------------------
// TZLibReader

namespace {

// ISA-L's wrapper flag and window size for zlib's window bits; false for
// values zlib refuses too (and for zlib's automatic detection, 32 and up).
bool InflateWrapping(std::int32_t WindowBits, std::uint32_t& CrcFlag, std::uint32_t& HistBits)
{
    if (WindowBits >= -15 && WindowBits <= -8) {
        CrcFlag = ISAL_DEFLATE;
        HistBits = static_cast<std::uint32_t>(-WindowBits);
    } else if (WindowBits == 0 || (WindowBits >= 8 && WindowBits <= 15)) {
        CrcFlag = ISAL_ZLIB;
        HistBits = static_cast<std::uint32_t>(WindowBits); // 0: as the header says
    } else if (WindowBits >= 16 + 8 && WindowBits <= 16 + 15) {
        CrcFlag = ISAL_GZIP;
        HistBits = static_cast<std::uint32_t>(WindowBits - 16);
    } else {
        return false;
    }
    return true;
}

// The zlib result that stands for an ISA-L failure: all of them are damaged
// data to zlib, except a preset dictionary, which is never given.
int ZLibCodeFor(int IsalCode)
{
    return IsalCode == ISAL_NEED_DICT ? Z_NEED_DICT : Z_DATA_ERROR;
}

} // namespace

TZLibReader::TZLibReader(TStream& AStream, std::int32_t ABufferSize, std::int32_t AWindowBits)
    : TZLibStream(AStream, ABufferSize), FState(std::make_unique<inflate_state>())
{
    FState->avail_in = 0;
    FillInput();
    std::uint32_t CrcFlag = 0, HistBits = 0;
    if (!InflateWrapping(AWindowBits, CrcFlag, HistBits))
        ZLibCheck(Z_STREAM_ERROR);
    const auto Input = FState->next_in;
    const auto InputLength = FState->avail_in;
    isal_inflate_init(FState.get());
    FState->next_in = Input;
    FState->avail_in = InputLength;
    FState->crc_flag = CrcFlag;
    FState->hist_bits = HistBits;
    FInflating = true;
}

TZLibReader::~TZLibReader() = default;

void TZLibReader::FillInput()
{
    if (FState->avail_in == 0 && !FEndOfStream) {
        const std::int32_t N = FStream.Read(FBuffer.get(), FBufferSize);
        FState->next_in = FBuffer.get();
        FState->avail_in = N > 0 ? static_cast<std::uint32_t>(N) : 0;
    }
}

// Gives back the input not consumed: what is left in the buffer and the
// whole bytes ISA-L has taken into its bit buffer without using them.
void TZLibReader::EndInflate()
{
    FInflating = false;
    const std::int64_t Unread = static_cast<std::int64_t>(FState->avail_in) +
                                std::max<std::int32_t>(FState->read_in_length, 0) / 8;
    FState->avail_in = 0;
    FState->read_in_length = 0;
    if (Unread > 0)
        FStream.Seek(-Unread, TSeekOrigin::soCurrent);
}

std::int32_t TZLibReader::Read(void* Buffer, std::int32_t Count)
{
    if (FError != 0)
        throw EZLibError(ZLibErrorText(ZLibCodeFor(FError)));
    if (FEndOfStream || !FInflating || Count <= 0)
        return 0;
    inflate_state& S = *FState;
    S.next_out = static_cast<std::uint8_t*>(Buffer);
    S.avail_out = static_cast<std::uint32_t>(Count);
    while (S.avail_out != 0) {
        FillInput();
        // ISA-L decodes ahead into a buffer of its own. Offering it no more
        // compressed bytes than the data still wanted keeps it from taking
        // input far beyond what it delivers, which Close could not give back.
        const std::uint32_t Held = S.avail_in, OutBefore = S.avail_out;
        const std::uint32_t Offered = std::min(Held, OutBefore);
        S.avail_in = Offered;
        const int R = isal_inflate(&S);
        const std::uint32_t Taken = Offered - S.avail_in;
        S.avail_in = Held - Taken;
        if (R < 0 || R == ISAL_NEED_DICT) {
            FError = R;
            FTotalOut += Count - static_cast<std::int32_t>(S.avail_out);
            throw EZLibError(ZLibErrorText(ZLibCodeFor(R)));
        }
        FEndOfStream = S.block_state == ISAL_BLOCK_FINISH;
        if (FEndOfStream) {
            EndInflate();
            break;
        }
        // Decoded data may still wait inside ISA-L once all input is taken;
        // only a call that moves nothing means the input has run out.
        if (Taken == 0 && S.avail_out == OutBefore)
            break;
    }
    const std::int32_t Result = Count - static_cast<std::int32_t>(S.avail_out);
    FTotalOut += Result;
    return Result;
}

std::int32_t TZLibReader::Write(const void*, std::int32_t)
{
    throw EZLibError("TZLibReader can't write");
}

std::int64_t TZLibReader::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == TSeekOrigin::soCurrent)
        return FTotalOut;
    return TZLibStream::Seek(Offset, Origin);
}

void TZLibReader::Close()
{
    if (FInflating && !FEndOfStream)
        EndInflate();
}

// ---------------------------------------------------------------------------
// TZLibWriter

TZLibWriter::TZLibWriter(TStream& AStream, std::int32_t ABufferSize, std::int32_t ALevel,
                         std::int32_t AStrategy, std::int32_t AWindowBits)
    : TZLibStream(AStream, ABufferSize)
{
    // All zeros: zlib uses its own allocator.
    std::memset(&FZStream, 0, sizeof FZStream);
    FZStream.next_out = FBuffer.get();
    FZStream.avail_out = static_cast<uInt>(FBufferSize);
    ZLibCheck(deflateInit2(&FZStream, ALevel, Z_DEFLATED, AWindowBits, 8, AStrategy));
    FDeflating = true;
}

TZLibWriter::~TZLibWriter()
{
    if (FDeflating)
        deflateEnd(&FZStream);
}

void TZLibWriter::FlushBuffer()
{
    const std::int32_t N = FBufferSize - static_cast<std::int32_t>(FZStream.avail_out);
    if (N > 0)
        FStream.WriteBuffer(FBuffer.get(), static_cast<std::size_t>(N));
    FZStream.next_out = FBuffer.get();
    FZStream.avail_out = static_cast<uInt>(FBufferSize);
}

std::int32_t TZLibWriter::Write(const void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    // zlib does not write through next_in.
    FZStream.next_in = static_cast<Bytef*>(const_cast<void*>(Buffer));
    FZStream.avail_in = static_cast<uInt>(Count);
    std::int32_t Result = 0;
    int R = Z_OK;
    while (FZStream.avail_in != 0) {
        if (FZStream.avail_out == 0)
            FlushBuffer();
        R = deflate(&FZStream, Z_NO_FLUSH);
        Result = Count - static_cast<std::int32_t>(FZStream.avail_in);
        if (R != Z_OK)
            break;
    }
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    ZLibCheck(R);
    return Result;
}

std::int32_t TZLibWriter::Read(void*, std::int32_t)
{
    throw EZLibError("TZLibWriter can't read");
}

std::int64_t TZLibWriter::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == TSeekOrigin::soCurrent)
        return static_cast<std::int64_t>(FZStream.total_in);
    return TZLibStream::Seek(Offset, Origin);
}

void TZLibWriter::Finish(int Flush)
{
    FZStream.next_in = nullptr;
    FZStream.avail_in = 0;
    int R;
    do {
        if (FZStream.avail_out == 0)
            FlushBuffer();
        R = deflate(&FZStream, Flush);
    } while (R == Z_OK);
    ZLibCheck(R);
}

void TZLibWriter::Close()
{
    if (FClosed)
        return;
    // A failed Close is not tried again: part of the data may have been
    // written already.
    FClosed = true;
    Finish(Z_FINISH);
    FlushBuffer();
    FDeflating = false;
    ZLibCheck(deflateEnd(&FZStream));
}
