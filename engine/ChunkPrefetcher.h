// Reads the input one chunk ahead on a second thread, so that inflating a
// gzip log and splitting the text run side by side on two cores. The caller
// sees the same chunks, in the same order, as if it had read them itself; a
// failure of the reading side comes out of the Next that would have met it.
// Chunks are lent, not copied: the caller splits a chunk where it was read
// and gives it back, while the second thread fills the other buffer.
#pragma once

#include "ByteBuffer.h"
#include "FillAhead.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// One read as the reading side saw it.
struct TChunkRead {
    std::int32_t Count = 0;       // bytes delivered
    bool Ended = false;           // nothing follows
    std::int64_t Position = -1;   // how far into the input, after the read
};

class TChunkPrefetcher {
public:
    // Source fills Buffer with up to Count bytes. It runs on the second thread
    // only, from construction until it reports the end or fails.
    using TSource = std::function<TChunkRead(char* Buffer, std::int32_t Count)>;

    TChunkPrefetcher(TSource Source, std::int32_t ChunkSize);
    TChunkPrefetcher(const TChunkPrefetcher&) = delete;
    TChunkPrefetcher& operator=(const TChunkPrefetcher&) = delete;

    // Free bytes kept before every chunk, where the caller may put the
    // unfinished line it carries from the chunk before.
    static constexpr std::size_t Headroom = 64 * 1024;

    struct TChunk {
        char* Data = nullptr;  // Headroom free bytes lie before it
        TChunkRead Result;
    };
    // Waits for the next chunk and lends it until Release.
    TChunk Next();
    // Gives the chunk of the last Next back to the reading side.
    void Release();

private:
    struct TSlot {
        TByteBuffer Data;
        TChunkRead Result;
    };

    bool Fill(std::size_t Slot);

    TSource FSource;
    std::int32_t FChunkSize;
    TSlot FSlots[2];
    bool FEnded = false;          // the source has reported its end (filling thread)
    std::size_t FNextToRead = 0;
    TFillAhead FAhead;            // last: its thread starts once everything above exists
};
