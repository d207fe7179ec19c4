// A growable block of bytes that is not cleared when it grows. Large blocks
// grow through realloc, which the C library can satisfy by remapping pages
// instead of copying them, so a buffer that doubles for a very long line
// costs little more than the bytes read into it.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

class TByteBuffer {
public:
    TByteBuffer() = default;
    ~TByteBuffer() { std::free(FData); }
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;
    TByteBuffer(TByteBuffer&& Other) noexcept : FData(Other.FData), FSize(Other.FSize)
    {
        Other.FData = nullptr;
        Other.FSize = 0;
    }
    TByteBuffer& operator=(TByteBuffer&& Other) noexcept
    {
        if (this != &Other) {
            std::free(FData);
            FData = Other.FData;
            FSize = Other.FSize;
            Other.FData = nullptr;
            Other.FSize = 0;
        }
        return *this;
    }

    char* Data() { return FData; }
    std::size_t Size() const { return FSize; }

    // Makes the block at least NewSize bytes; the bytes it held stay.
    void Grow(std::size_t NewSize)
    {
        if (NewSize <= FSize)
            return;
        void* P = std::realloc(FData, NewSize);
        if (!P)
            throw std::bad_alloc();
        FData = static_cast<char*>(P);
        FSize = NewSize;
    }

    // Gives the memory back.
    void Release() noexcept
    {
        std::free(FData);
        FData = nullptr;
        FSize = 0;
    }

private:
    char* FData = nullptr;
    std::size_t FSize = 0;
};
