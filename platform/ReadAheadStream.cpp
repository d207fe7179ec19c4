/*
 * Holds a window of the source in FBuffer: FBufferStart is the logical position of its first byte,
 * FIndex the reading position within it and FLength the bytes held. Read and Peek both take in
 * more through Fill, which slides the window forward when it is full and drops only bytes lying
 * further back than FKeepBack, while Seek moves FIndex anywhere inside the window.
 */
#include "ReadAheadStream.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstring>
#include <limits>

TReadAheadStream::TReadAheadStream(TStream& Source, std::size_t Capacity, std::size_t KeepBack)
    : FSource(Source), FBuffer(Capacity), FKeepBack(KeepBack)
{
    // The cap keeps the room Fill hands to Read, and the counts returned, within int32.
    if (Capacity == 0 || KeepBack >= Capacity ||
        Capacity > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw ERangeError();
}

bool TReadAheadStream::Fill()
{
    if (FSourceEnded)
        return false;
    if (FLength == FBuffer.size()) {
        // Full: drop what lies further back than the keep-back window.
        const std::size_t Drop = FIndex > FKeepBack ? FIndex - FKeepBack : 0;
        if (Drop == 0)
            return false; // only when a peek asks for more than its limit
        // Capacity 256 KiB, KeepBack 64 KiB, full with FIndex at 200 KiB: Drop is 136 KiB, leaving
        // 64 KiB behind the position and 56 KiB ahead of it.
        std::memmove(FBuffer.data(), FBuffer.data() + Drop, FLength - Drop);
        FBufferStart += static_cast<std::int64_t>(Drop);
        FIndex -= Drop;
        FLength -= Drop;
    }
    const auto Want = static_cast<std::int32_t>(FBuffer.size() - FLength);
    const std::int32_t Got = FSource.Read(FBuffer.data() + FLength, Want);
    // The end is taken as final, so later calls return false without reading the source again.
    if (Got <= 0) {
        FSourceEnded = true;
        return false;
    }
    FLength += static_cast<std::size_t>(Got);
    return true;
}

std::int32_t TReadAheadStream::Read(void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    auto* P = static_cast<char*>(Buffer);
    std::size_t Done = 0;
    const auto Wanted = static_cast<std::size_t>(Count);
    while (Done < Wanted) {
        // Under short reads, once some bytes were copied, no further Fill is tried, since it could
        // block on a pipe.
        if (FIndex == FLength && ((FShortReads && Done > 0) || !Fill()))
            break;
        const std::size_t N = std::min(Wanted - Done, FLength - FIndex);
        std::memcpy(P + Done, FBuffer.data() + FIndex, N);
        FIndex += N;
        Done += N;
    }
    return static_cast<std::int32_t>(Done);
}

std::int32_t TReadAheadStream::Write(const void*, std::int32_t)
{
    return 0;
}

std::int64_t TReadAheadStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t Target = 0;
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        Target = Offset;
        break;
    case TSeekOrigin::soCurrent:
        Target = Consumed() + Offset;
        break;
    case TSeekOrigin::soEnd:
        throw EStreamError("Stream seek error");
    }
    // The position just past the last byte held is allowed, as it is after a full Read.
    if (Target < FBufferStart || Target > FBufferStart + static_cast<std::int64_t>(FLength))
        throw EStreamError("Stream seek error");
    FIndex = static_cast<std::size_t>(Target - FBufferStart);
    return Target;
}

std::int32_t TReadAheadStream::Peek(void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    // This limit means a full buffer with fewer than Count bytes ahead has FIndex above FKeepBack,
    // so Fill can always drop something.
    if (static_cast<std::size_t>(Count) > FBuffer.size() - FKeepBack)
        throw ERangeError();
    const auto Wanted = static_cast<std::size_t>(Count);
    // Within the peek limit each Fill either adds bytes or finds the end.
    while (FLength - FIndex < Wanted && Fill()) {
    }
    const std::size_t N = std::min(Wanted, FLength - FIndex);
    std::memcpy(Buffer, FBuffer.data() + FIndex, N);
    return static_cast<std::int32_t>(N);
}
