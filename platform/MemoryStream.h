// A stream over a growable block of memory.
#pragma once

#include "Stream.h"

#include <string>
#include <string_view>

// Holds the whole stream in FData; Size is its length, and FPosition is where the next Read or
// Write starts.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    // Starts with a copy of Data at position 0, so reads return it from the start.
    explicit TMemoryStream(std::string_view Data) : FData(Data) {}

    std::int32_t Read(void* Buffer, std::int32_t Count) override;
    std::int32_t Write(const void* Buffer, std::int32_t Count) override;
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t NewSize) override;

    const std::string& Data() const { return FData; }

private:
    std::string FData;
    std::size_t FPosition = 0;
};
