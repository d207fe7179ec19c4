#include "ChunkPrefetcher.h"

#include <cstring>

TChunkPrefetcher::TChunkPrefetcher(TSource Source, std::int32_t ChunkSize)
    : FSource(std::move(Source)), FChunkSize(ChunkSize)
{
    for (TSlot& Slot : FSlots)
        Slot.Data.Grow(Headroom + static_cast<std::size_t>(ChunkSize));
    FThread = std::thread(&TChunkPrefetcher::Produce, this);
}

TChunkPrefetcher::~TChunkPrefetcher()
{
    {
        std::lock_guard Lock(FMutex);
        FStop = true;
    }
    FChanged.notify_all();
    if (FThread.joinable())
        FThread.join();
}

// The second thread: fills the two slots in turn, waiting while both are
// full, until the input ends, the source fails or the owner stops it.
void TChunkPrefetcher::Produce() noexcept
{
    for (std::size_t Next = 0;; Next ^= 1) {
        TSlot& Slot = FSlots[Next];
        {
            std::unique_lock Lock(FMutex);
            FChanged.wait(Lock, [&] { return FStop || !Slot.Full; });
            if (FStop)
                return;
        }
        // The slot is ours until it is marked full again.
        TChunkRead Result;
        std::exception_ptr Error;
        try {
            Result = FSource(Slot.Data.Data() + Headroom, FChunkSize);
        } catch (...) {
            Error = std::current_exception();
            Result = {0, true, -1};
        }
        {
            std::lock_guard Lock(FMutex);
            Slot.Result = Result;
            Slot.Error = Error;
            Slot.Full = true;
        }
        FChanged.notify_all();
        if (Result.Ended)
            return;
    }
}

TChunkPrefetcher::TChunk TChunkPrefetcher::Next()
{
    TSlot& Slot = FSlots[FNextToRead];
    {
        std::unique_lock Lock(FMutex);
        FChanged.wait(Lock, [&] { return Slot.Full; });
    }
    if (Slot.Error)
        std::rethrow_exception(Slot.Error);
    return {Slot.Data.Data() + Headroom, Slot.Result};
}

void TChunkPrefetcher::Release()
{
    {
        std::lock_guard Lock(FMutex);
        FSlots[FNextToRead].Full = false;
    }
    FChanged.notify_all();
    FNextToRead ^= 1;
}
