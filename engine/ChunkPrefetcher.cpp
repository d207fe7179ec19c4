#include "ChunkPrefetcher.h"

TChunkPrefetcher::TChunkPrefetcher(TSource Source, std::int32_t ChunkSize)
    : FSource(std::move(Source)), FChunkSize(ChunkSize),
      FAhead(2, [this](std::size_t Slot) { return Fill(Slot); })
{
}

// On the second thread: one read into Slot, until the source has reported
// its end; a failure ends the filling too.
bool TChunkPrefetcher::Fill(std::size_t Slot)
{
    if (FEnded)
        return false;
    TSlot& S = FSlots[Slot];
    S.Data.Grow(Headroom + static_cast<std::size_t>(FChunkSize));
    S.Result = FSource(S.Data.Data() + Headroom, FChunkSize);
    FEnded = S.Result.Ended;
    return true;
}

TChunkPrefetcher::TChunk TChunkPrefetcher::Next()
{
    if (!FAhead.Take(FNextToRead))
        return {nullptr, {0, true, -1}}; // asked past the end
    TSlot& S = FSlots[FNextToRead];
    return {S.Data.Data() + Headroom, S.Result};
}

void TChunkPrefetcher::Release()
{
    FAhead.Give(FNextToRead);
    FNextToRead ^= 1;
}
