// The real compressors of Debian (gzip, zstd, pzstd, xz, bzip2), run as
// programs by the tests: to write fixtures, and to read outputs back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace RealCompressors {

// Runs the shell command line Command and returns its standard output; a
// command that fails fails the test and gives "<COMMAND failed>".
inline std::string Output(const std::string& Command)
{
    std::string Out;
    FILE* P = ::popen(Command.c_str(), "r");
    char Buffer[65536];
    for (std::size_t N; P && (N = std::fread(Buffer, 1, sizeof Buffer, P)) > 0;)
        Out.append(Buffer, N);
    const int Status = P ? ::pclose(P) : -1;
    EXPECT_EQ(Status, 0) << Command;
    return Status == 0 ? Out : "<" + Command + " failed>";
}

// The same with Data on the command's standard input.
inline std::string Filter(const std::string& Command, const std::string& Data)
{
    std::string Pattern = (std::filesystem::temp_directory_path() / "vbpackXXXXXX").string();
    const int Handle = ::mkstemp(Pattern.data());
    if (Handle < 0)
        return "<mkstemp failed>";
    ::close(Handle);
    {
        std::ofstream In(Pattern, std::ios::binary | std::ios::trunc);
        In.write(Data.data(), static_cast<std::streamsize>(Data.size()));
    }
    std::string Out = Output(Command + " < '" + Pattern + "'");
    std::filesystem::remove(Pattern);
    return Out;
}

// What `zstd -dc` makes of the file Name.
inline std::string ZstdDc(const std::string& Name)
{
    return Output("zstd -q -dc '" + Name + "'");
}

// Access-log lines of several domains, about Size bytes, each ended by LF.
inline std::string LogLines(std::size_t Size, unsigned Seed = 1)
{
    std::mt19937 Rng(Seed);
    std::string Out;
    while (Out.size() < Size) {
        const auto R = static_cast<unsigned>(Rng());
        Out += "192.0.2." + std::to_string(R % 250) + " - - [16/Dec/2026:10:" + std::to_string(10 + R % 50) +
               ":00 +0100] \"GET /page/" + std::to_string(R % 100000) + " HTTP/1.1\" 200 " +
               std::to_string(R % 9000) + " " + (R % 3 ? "www." : "") + "site" + std::to_string(R % 5) +
               ".example \"-\" \"Mozilla/5.0\"\n";
    }
    return Out;
}

// Every Count-th line of Log, each ended by LF, from line Index on: one of
// Count parts that hold its records in turn.
inline std::string LinesInTurn(const std::string& Log, std::size_t Count, std::size_t Index)
{
    std::string Part;
    for (std::size_t At = 0, Line = 0; At < Log.size(); ++Line) {
        const std::size_t End = Log.find('\n', At) + 1;
        if (Line % Count == Index)
            Part += Log.substr(At, End - At);
        At = End;
    }
    return Part;
}

// The kinds the split job reads, by their usual extension, and the command
// line that writes each from standard input.
struct TKind {
    const char* Extension;
    const char* Command;
};
inline const TKind Kinds[] = {
    {".gz", "gzip -c"}, {".zst", "zstd -q -c"}, {".xz", "xz -q -c -1"}, {".bz2", "bzip2 -q -c -1"},
};

} // namespace RealCompressors
