/*
 * Implements TMemoryStream over a std::string that grows on write and a position that may lie past
 * its end; a write there fills the gap with zero bytes through resize, and a read there yields
 * nothing.
 */
#include "MemoryStream.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstring>

std::int32_t TMemoryStream::Read(void* Buffer, std::int32_t Count)
{
    if (Count <= 0 || FPosition >= FData.size())
        return 0;
    // Reads at most what lies after the position: with 10 bytes held, position 7 and Count 5, it
    // copies 3.
    const std::size_t N = std::min(static_cast<std::size_t>(Count), FData.size() - FPosition);
    std::memcpy(Buffer, FData.data() + FPosition, N);
    FPosition += N;
    return static_cast<std::int32_t>(N);
}

std::int32_t TMemoryStream::Write(const void* Buffer, std::int32_t Count)
{
    if (Count <= 0)
        return 0;
    const auto N = static_cast<std::size_t>(Count);
    if (FPosition + N > FData.size())
        FData.resize(FPosition + N);
    std::memcpy(FData.data() + FPosition, Buffer, N);
    FPosition += N;
    return Count;
}

std::int64_t TMemoryStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    std::int64_t Base = 0;
    if (Origin == TSeekOrigin::soCurrent)
        Base = static_cast<std::int64_t>(FPosition);
    else if (Origin == TSeekOrigin::soEnd)
        Base = static_cast<std::int64_t>(FData.size());
    const std::int64_t NewPosition = Base + Offset;
    // Only a negative position is refused; one past the end stays until a read or write uses it.
    if (NewPosition < 0)
        throw EStreamError("Stream seek error");
    FPosition = static_cast<std::size_t>(NewPosition);
    return NewPosition;
}

void TMemoryStream::SetSize(std::int64_t NewSize)
{
    if (NewSize < 0)
        throw ERangeError();
    FData.resize(static_cast<std::size_t>(NewSize));
    FPosition = std::min(FPosition, FData.size());
}
