// The byte stream every reader and writer of the program stands on.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Copies up to Count bytes into Buffer; returns how many were copied
    // (0 at the end of the data).
    virtual std::int32_t Read(void* Buffer, std::int32_t Count) = 0;
    // Takes up to Count bytes from Buffer; returns how many were taken.
    virtual std::int32_t Write(const void* Buffer, std::int32_t Count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) = 0;

    // The size of the data, found by seeking unless a stream knows better.
    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t NewSize);

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }

    // Move exactly Count bytes or fail with EReadError / EWriteError.
    // Counts beyond the 32-bit range of Read and Write are split up.
    void ReadBuffer(void* Buffer, std::size_t Count);
    void WriteBuffer(const void* Buffer, std::size_t Count);
};
