#include "CompressionKind.h"

#include <string_view>
#include <cstdint>

namespace {

// A magic number as the bytes it allows at each place: most places allow
// one value, a few a range (bzip2's block size, zstd's sixteen skippable
// frame numbers).
struct TByteRange {
    std::uint8_t Lowest;
    std::uint8_t Highest;
};

struct TMagic {
    TCompression Kind;
    std::size_t Length;
    TByteRange Bytes[MagicLength];
};

constexpr TByteRange Is(std::uint8_t B) { return {B, B}; }

constexpr TMagic Magics[] = {
    {TCompression::GZip, 2, {Is(0x1F), Is(0x8B)}},
    {TCompression::Zstd, 4, {Is(0x28), Is(0xB5), Is(0x2F), Is(0xFD)}},
    {TCompression::Zstd, 4, {{0x50, 0x5F}, Is(0x2A), Is(0x4D), Is(0x18)}}, // skippable frame
    {TCompression::Xz, 6, {Is(0xFD), Is('7'), Is('z'), Is('X'), Is('Z'), Is(0x00)}},
    // "BZh", the block size, then the magic of a block (the digits of pi)
    // or of the end of the stream (those of the square root of pi).
    {TCompression::BZip2, 10, {Is('B'), Is('Z'), Is('h'), {'1', '9'}, Is(0x31), Is(0x41), Is(0x59), Is(0x26), Is(0x53), Is(0x59)}},
    {TCompression::BZip2, 10, {Is('B'), Is('Z'), Is('h'), {'1', '9'}, Is(0x17), Is(0x72), Is(0x45), Is(0x38), Is(0x50), Is(0x90)}},
};

// Whether the first Length bytes at Head match the first Length of Magic.
bool MatchesStart(const TMagic& Magic, const std::uint8_t* Head, std::size_t Length)
{
    for (std::size_t I = 0; I < Length; ++I)
        if (Head[I] < Magic.Bytes[I].Lowest || Head[I] > Magic.Bytes[I].Highest)
            return false;
    return true;
}

bool EndsWith(const std::string& Name, const char* Suffix)
{
    const std::string_view S(Suffix);
    return Name.size() >= S.size() && Name.compare(Name.size() - S.size(), S.size(), S) == 0;
}

} // namespace

TCompression CompressionOf(const void* Head, std::size_t Length)
{
    const auto* Bytes = static_cast<const std::uint8_t*>(Head);
    for (const TMagic& Magic : Magics)
        if (Length >= Magic.Length && MatchesStart(Magic, Bytes, Magic.Length))
            return Magic.Kind;
    return TCompression::None;
}

TCompression CompressionBegunBy(const void* Head, std::size_t Length)
{
    const auto* Bytes = static_cast<const std::uint8_t*>(Head);
    for (const TMagic& Magic : Magics)
        if (Length < Magic.Length && MatchesStart(Magic, Bytes, Length))
            return Magic.Kind;
    return TCompression::None;
}

bool MayBeginCompressed(const void* Head, std::size_t Length)
{
    return CompressionBegunBy(Head, Length) != TCompression::None;
}

TCompression CompressionByName(const std::string& Name)
{
    if (EndsWith(Name, ".gz"))
        return TCompression::GZip;
    if (EndsWith(Name, ".zst"))
        return TCompression::Zstd;
    if (EndsWith(Name, ".xz"))
        return TCompression::Xz;
    if (EndsWith(Name, ".bz2"))
        return TCompression::BZip2;
    return TCompression::None;
}

const char* CompressionName(TCompression Kind)
{
    switch (Kind) {
    case TCompression::GZip: return "gzip";
    case TCompression::Zstd: return "zstd";
    case TCompression::Xz: return "xz";
    case TCompression::BZip2: return "bzip2";
    case TCompression::None: break;
    }
    return "plain";
}
