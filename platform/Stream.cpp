/*
 * Gives TStream its shared helpers on top of the three virtual calls: Size by seeking, and
 * whole-buffer reads and writes that split large counts into pieces Read and Write can take.
 */
#include "Stream.h"

#include "Exceptions.h"

#include <algorithm>

namespace {
// The largest piece handed to a single Read or Write.
constexpr std::size_t MaxPiece = 1u << 30;
}

std::int64_t TStream::Size()
{
    // The position is restored afterwards, so calling Size does not move the stream.
    const std::int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t End = Seek(0, TSeekOrigin::soEnd);
    Seek(Pos, TSeekOrigin::soBeginning);
    return End;
}

void TStream::SetSize(std::int64_t)
{
    throw EStreamError("Stream cannot change its size");
}

void TStream::ReadBuffer(void* Buffer, std::size_t Count)
{
    auto* P = static_cast<unsigned char*>(Buffer);
    while (Count > 0) {
        // A count of 3 GiB goes as three calls of 1 GiB each, a piece that fits in int32.
        const auto Piece = static_cast<std::int32_t>(std::min(Count, MaxPiece));
        const std::int32_t N = Read(P, Piece);
        // A short count fails even if the source merely paused; bytes already copied stay in
        // Buffer.
        if (N != Piece)
            throw EReadError();
        P += N;
        Count -= static_cast<std::size_t>(N);
    }
}

void TStream::WriteBuffer(const void* Buffer, std::size_t Count)
{
    const auto* P = static_cast<const unsigned char*>(Buffer);
    while (Count > 0) {
        const auto Piece = static_cast<std::int32_t>(std::min(Count, MaxPiece));
        const std::int32_t N = Write(P, Piece);
        if (N != Piece)
            throw EWriteError();
        P += N;
        Count -= static_cast<std::size_t>(N);
    }
}
