// Sequential byte streams that deflate (zlib) and inflate (ISA-L) over
// another byte stream. One direction each; no seeking, no size.
#pragma once

#include "Stream.h"
#include "VekExceptions.h"

#include <cstdint>
#include <memory>

#include <zlib.h>

struct inflate_state;

// Raises EZLibError for a negative zlib result; other results pass.
void ZLibCheck(int Code);
// The fixed text for a zlib result code.
const char* ZLibErrorText(int Code);

// What both directions share: the stream underneath and one buffer of
// compressed bytes.
class TZLibStream : public TStream {
public:
    // ABufferSize of 0 or less means 32 768 bytes.
    TZLibStream(TStream& AStream, std::int32_t ABufferSize);
    ~TZLibStream() override;

    void SetSize(std::int64_t NewSize) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

protected:
    TStream& FStream;            // not owned
    std::int32_t FBufferSize;
    std::unique_ptr<unsigned char[]> FBuffer;
};

// Inflates the data read from the stream underneath. ISA-L does the work,
// several times faster than zlib and with the same results; failures carry
// zlib's texts. AWindowBits follows zlib: -8 to -15 raw deflate, 8 to 15 (or
// 0) zlib-wrapped, 24 to 31 gzip-wrapped; anything else is a stream error.
class TZLibReader : public TZLibStream {
public:
    // Reads the first buffer of compressed data at once.
    TZLibReader(TStream& AStream, std::int32_t ABufferSize, std::int32_t AWindowBits);
    // Releases the inflate state only; unread input is given back by Close().
    ~TZLibReader() override;

    // Fills Buffer unless the deflate data ends or the input runs out first.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Only the position question (0 from the current position): the number
    // of bytes delivered so far.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Set once the end of the deflate data has been read.
    bool EndOfStream() const { return FEndOfStream; }
    // Ends inflating before the end of the data and moves the stream
    // underneath back to the first byte not consumed. Does nothing once the
    // end of the data has been reached (that already did it) or a second time.
    void Close();

private:
    void FillInput();
    void EndInflate();

    std::unique_ptr<inflate_state> FState;
    std::int64_t FTotalOut = 0;  // bytes delivered
    int FError = 0;              // ISA-L's failure, raised again by every later read
    bool FEndOfStream = false;
    bool FInflating = false;     // input may still be taken
};

// Deflates the data written to it into the stream underneath.
class TZLibWriter : public TZLibStream {
public:
    TZLibWriter(TStream& AStream, std::int32_t ABufferSize, std::int32_t ALevel,
                std::int32_t AStrategy, std::int32_t AWindowBits);
    // Releases the deflate state only; nothing more is written. Finishing the
    // data is Close()'s work.
    ~TZLibWriter() override;

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Only the position question (0 from the current position): the number
    // of bytes taken so far.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;

    // Finishes the deflate data and writes the rest of it to the stream
    // underneath. Only the first call does anything.
    void Close();

private:
    void FlushBuffer();
    void Finish(int Flush);

    z_stream FZStream;
    bool FDeflating = false;     // zlib's deflate state is allocated
    bool FClosed = false;
};
