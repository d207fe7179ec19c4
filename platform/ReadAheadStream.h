// A read-only stream over another stream that reads ahead into a buffer of
// its own. It lets a reader look at the first bytes of a pipe before deciding
// how to read it, and lets a reader give back bytes it took too many of by
// seeking backwards, as long as those bytes are still held in the buffer.
// The stream under it is only ever read, never sought.
#pragma once

#include "Stream.h"

#include <cstddef>
#include <vector>

class TReadAheadStream : public TStream {
public:
    // Reads ahead up to Capacity bytes at a time and keeps at least KeepBack
    // bytes already read for seeking back (KeepBack must be below Capacity).
    explicit TReadAheadStream(TStream& Source, std::size_t Capacity = DefaultCapacity,
                              std::size_t KeepBack = DefaultKeepBack);

    static constexpr std::size_t DefaultCapacity = 256 * 1024;
    static constexpr std::size_t DefaultKeepBack = 64 * 1024;

    // Fills Buffer unless the source ends first; with short reads, returns
    // once it has handed out something and what it holds is used up, so a
    // reader of a pipe never waits for bytes it was not yet given.
    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    void SetShortReads(bool ShortReads) { FShortReads = ShortReads; }
    // Takes nothing: the stream is read-only.
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    // Any position within the bytes still held may be reached, from the
    // beginning or from the current position; the end is unknown.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // The size is not known before the end has been read; reported as -1.
    std::int64_t Size() override { return -1; }

    // Copies up to Count bytes from the current position into Buffer
    // without moving it; fewer only where the data ends first. Count may not
    // exceed Capacity - KeepBack.
    std::int32_t Peek(void* Buffer, std::int32_t Count);

    // Bytes handed out so far: the logical position, counted from the
    // position the source stood at when this stream was made.
    std::int64_t Consumed() const { return FBufferStart + static_cast<std::int64_t>(FIndex); }

private:
    // Reads more of the source behind the held bytes; false at its end.
    bool Fill();

    TStream& FSource;
    std::vector<char> FBuffer;
    std::size_t FKeepBack;
    std::int64_t FBufferStart = 0; // logical position of FBuffer[0]
    std::size_t FLength = 0;       // bytes held
    std::size_t FIndex = 0;        // current position within the held bytes
    bool FSourceEnded = false;
    bool FShortReads = false;
};
