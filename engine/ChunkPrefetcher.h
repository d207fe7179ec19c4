// Reads the input one chunk ahead on a second thread, so that inflating a
// gzip log and splitting the text run side by side on two cores. The caller
// sees the same chunks, in the same order, as if it had read them itself; a
// failure of the reading side comes out of the Read that would have met it.
#pragma once

#include "ByteBuffer.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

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
    ~TChunkPrefetcher();
    TChunkPrefetcher(const TChunkPrefetcher&) = delete;
    TChunkPrefetcher& operator=(const TChunkPrefetcher&) = delete;

    // Copies the next chunk into Buffer, which holds ChunkSize bytes.
    TChunkRead Read(char* Buffer);

private:
    struct TSlot {
        TByteBuffer Data;
        TChunkRead Result;
        std::exception_ptr Error;
        bool Full = false;
    };

    void Produce() noexcept;

    TSource FSource;
    std::int32_t FChunkSize;
    TSlot FSlots[2];
    std::size_t FNextToRead = 0;
    bool FStop = false;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::thread FThread; // last: starts once everything above exists
};
