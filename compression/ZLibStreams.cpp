#include "ZLibStreams.h"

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
    // All zeros: zlib uses its own allocator.
    std::memset(&FZStream, 0, sizeof FZStream);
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

TZLibReader::TZLibReader(TStream& AStream, std::int32_t ABufferSize, std::int32_t AWindowBits)
    : TZLibStream(AStream, ABufferSize)
{
    FillInput();
    ZLibCheck(inflateInit2(&FZStream, AWindowBits));
    FInflating = true;
}

TZLibReader::~TZLibReader()
{
    if (FInflating)
        inflateEnd(&FZStream);
}

void TZLibReader::FillInput()
{
    if (FZStream.avail_in == 0 && !FEndOfStream) {
        const std::int32_t N = FStream.Read(FBuffer.get(), FBufferSize);
        FZStream.next_in = FBuffer.get();
        FZStream.avail_in = N > 0 ? static_cast<uInt>(N) : 0;
    }
}

void TZLibReader::EndInflate()
{
    FInflating = false;
    ZLibCheck(inflateEnd(&FZStream));
    if (FZStream.avail_in > 0) {
        const auto Unread = static_cast<std::int64_t>(FZStream.avail_in);
        FZStream.avail_in = 0;
        FStream.Seek(-Unread, TSeekOrigin::soCurrent);
    }
}

std::int32_t TZLibReader::Read(void* Buffer, std::int32_t Count)
{
    if (FEndOfStream || !FInflating || Count <= 0)
        return 0;
    FZStream.next_out = static_cast<Bytef*>(Buffer);
    FZStream.avail_out = static_cast<uInt>(Count);
    std::int32_t Result = 0;
    while (FZStream.avail_out != 0) {
        FillInput();
        // Once all compressed bytes are taken, zlib may still hold decoded
        // data, the end of the data or damage it has not reported yet; only
        // a call that makes no progress means the data has run out.
        const bool InputLeft = FZStream.avail_in != 0;
        const int R = inflate(&FZStream, Z_NO_FLUSH);
        FEndOfStream = R == Z_STREAM_END;
        Result = Count - static_cast<std::int32_t>(FZStream.avail_out);
        if (FEndOfStream) {
            EndInflate();
            break;
        }
        if (R == Z_BUF_ERROR && !InputLeft)
            break; // the compressed data has run out
        ZLibCheck(R);
        // Only zlib-wrapped data can ask for one, and none is ever given:
        // calling inflate again would make no progress.
        if (R == Z_NEED_DICT)
            throw EZLibError(ZLibErrorText(R));
    }
    return Result;
}

std::int32_t TZLibReader::Write(const void*, std::int32_t)
{
    throw EZLibError("TZLibReader can't write");
}

std::int64_t TZLibReader::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    if (Offset == 0 && Origin == TSeekOrigin::soCurrent)
        return static_cast<std::int64_t>(FZStream.total_out);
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
