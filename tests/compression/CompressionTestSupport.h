// Helpers shared by the compression tests: temporary folders, test data,
// zlib called directly for cross-checks, and a few small streams.
#pragma once

#include "FileStream.h"
#include "MemoryStream.h"
#include "Stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

namespace CompressionTest {

// A fresh folder under the system's temporary folder, removed afterwards.
class TTempDir {
public:
    TTempDir()
    {
        std::string Pattern = (std::filesystem::temp_directory_path() / "vbcompXXXXXX").string();
        if (!::mkdtemp(Pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        FPath = Pattern;
    }
    ~TTempDir()
    {
        std::error_code Ignored;
        std::filesystem::remove_all(FPath, Ignored);
    }
    std::string File(const std::string& Name) const { return (FPath / Name).string(); }

private:
    std::filesystem::path FPath;
};

inline std::string ReadFile(const std::string& Name)
{
    std::ifstream In(Name, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string& Name, const std::string& Data)
{
    std::ofstream Out(Name, std::ios::binary | std::ios::trunc);
    Out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
}

// Access-log-like lines with varying fields and a sprinkling of arbitrary
// bytes, so the data compresses like a real log but not trivially.
inline std::string MakeLogData(std::size_t Size, std::uint32_t Seed = 1)
{
    std::mt19937 Rng(Seed);
    std::string Out;
    Out.reserve(Size + 256);
    static const char* const Paths[] = {"/index.html", "/img/logo.png", "/blog/2009/03/entry?id=",
                                        "/feed.xml", "/search?q="};
    while (Out.size() < Size) {
        std::ostringstream Line;
        Line << (Rng() % 223 + 1) << '.' << (Rng() % 256) << '.' << (Rng() % 256) << '.'
             << (Rng() % 256) << " - - [12/Mar/2009:10:" << (Rng() % 60) << ':' << (Rng() % 60)
             << " +0100] \"GET " << Paths[Rng() % 5] << Rng() % 100000 << " HTTP/1.1\" 200 "
             << Rng() % 50000 << " www.example" << Rng() % 7 << ".com \"-\" \"Mozilla/5.0\"";
        if (Rng() % 8 == 0)
            Line << ' ' << static_cast<char>(Rng() % 256) << static_cast<char>(Rng() % 256);
        Line << "\r\n";
        Out += Line.str();
    }
    Out.resize(Size);
    return Out;
}

// Deflates with zlib directly (raw for negative window bits).
inline std::string ZDeflate(const std::string& Data, int Level = Z_DEFAULT_COMPRESSION,
                            int WindowBits = -15)
{
    z_stream Z{};
    if (deflateInit2(&Z, Level, Z_DEFLATED, WindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string Out(deflateBound(&Z, Data.size()), '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.avail_in = static_cast<uInt>(Data.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    const int R = deflate(&Z, Z_FINISH);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    if (R != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return Out;
}

// Inflates Data with zlib directly as far as it goes: Code is inflate's
// last result, Left the input bytes it did not use.
inline std::string ZInflateAll(const std::string& Data, int WindowBits, int& Code, std::size_t& Left)
{
    z_stream Z{};
    if (inflateInit2(&Z, WindowBits) != Z_OK)
        throw std::runtime_error("inflateInit2");
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.avail_in = static_cast<uInt>(Data.size());
    std::string Out;
    char Chunk[65536];
    do {
        Z.next_out = reinterpret_cast<Bytef*>(Chunk);
        Z.avail_out = sizeof Chunk;
        Code = inflate(&Z, Z_NO_FLUSH);
        Out.append(Chunk, sizeof Chunk - Z.avail_out);
    } while (Code == Z_OK);
    Left = Z.avail_in;
    inflateEnd(&Z);
    return Out;
}

// Inflates a complete raw deflate stream with zlib directly.
inline std::string ZInflate(const std::string& Data)
{
    int Code;
    std::size_t Left;
    std::string Out = ZInflateAll(Data, -15, Code, Left);
    if (Code != Z_STREAM_END)
        throw std::runtime_error("inflate");
    return Out;
}

inline std::uint32_t Crc32(const std::string& Data)
{
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(Data.data()), static_cast<uInt>(Data.size())));
}

inline std::string LE32(std::uint32_t V)
{
    return {static_cast<char>(V & 0xFF), static_cast<char>((V >> 8) & 0xFF),
            static_cast<char>((V >> 16) & 0xFF), static_cast<char>(V >> 24)};
}

// Reads in pieces of ChunkSize until a read yields nothing.
inline std::string ReadAll(TStream& S, std::int32_t ChunkSize = 4096)
{
    std::string Out, Chunk(static_cast<std::size_t>(ChunkSize), '\0');
    for (;;) {
        const std::int32_t N = S.Read(Chunk.data(), ChunkSize);
        if (N <= 0)
            return Out;
        Out.append(Chunk.data(), static_cast<std::size_t>(N));
    }
}

// The message of the exception of type E that F raises, or a note that it
// raised none.
template <class E, class F>
std::string MessageOf(F&& Fn)
{
    try {
        Fn();
    } catch (const E& Ex) {
        return Ex.what();
    }
    return "<no exception>";
}

// Takes the first Limit bytes written to it and refuses the rest, like a
// full disk.
class TCappedStream : public TMemoryStream {
public:
    explicit TCappedStream(std::size_t Limit) : FLimit(Limit) {}
    std::int32_t Write(const void* Buffer, std::int32_t Count) override
    {
        const std::size_t Room = FLimit - std::min(FLimit, Data().size());
        return TMemoryStream::Write(Buffer, static_cast<std::int32_t>(
                                                std::min<std::size_t>(Room, static_cast<std::size_t>(std::max(Count, 0)))));
    }

private:
    std::size_t FLimit;
};

} // namespace CompressionTest
