// Reading a gzip file back three ways, as the tests of gzip outputs do: the
// real gzip program, zlib's gzread, and the program's own reader member by
// member, as the split job reads a gzip log.
#pragma once

#include "GZipStreams.h"
#include "MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace GZipReadBack {

struct TMembers {
    std::string Data;
    std::vector<std::string> Headers; // the first 10 bytes of each member
    std::vector<std::size_t> Sizes;   // the data of each member
};

// The members of File (the file's bytes): each reader leaves the stream
// right after its trailer.
inline TMembers ReadMembers(const std::string& File)
{
    TMembers Result;
    TMemoryStream In(File);
    while (In.Position() < static_cast<std::int64_t>(File.size())) {
        Result.Headers.push_back(File.substr(static_cast<std::size_t>(In.Position()), 10));
        TGZipReader Reader(In, 0, "\n");
        std::string Part;
        char Buf[65536];
        for (std::int32_t N; (N = Reader.Read(Buf, sizeof Buf)) > 0;)
            Part.append(Buf, static_cast<std::size_t>(N));
        EXPECT_TRUE(Reader.EndOfStream()) << "member " << Result.Sizes.size() << " cut short";
        if (!Reader.EndOfStream())
            break;
        Reader.Close();
        Result.Data += Part;
        Result.Sizes.push_back(Part.size());
    }
    return Result;
}

inline std::string GzRead(const std::string& Name)
{
    gzFile F = gzopen(Name.c_str(), "rb");
    if (!F)
        return "<gzopen failed>";
    std::string Out;
    char Buf[65536];
    int N;
    while ((N = gzread(F, Buf, sizeof Buf)) > 0)
        Out.append(Buf, static_cast<std::size_t>(N));
    const bool Ok = N == 0 && gzclose(F) == Z_OK;
    return Ok ? Out : "<gzread failed>";
}

inline std::string GzipDc(const std::string& Name)
{
    std::string Out;
    FILE* P = popen(("gzip -dc '" + Name + "'").c_str(), "r");
    if (!P)
        return "<popen failed>";
    char Buf[65536];
    std::size_t N;
    while ((N = std::fread(Buf, 1, sizeof Buf, P)) > 0)
        Out.append(Buf, N);
    return pclose(P) == 0 ? Out : "<gzip -dc failed>";
}

// gzip -dc, gzread and the program's reader all give Expected from the file
// Name, whose bytes are File; returns the members.
inline TMembers ExpectReadBack(const std::string& Name, const std::string& File, const std::string& Expected)
{
    SCOPED_TRACE(Name);
    EXPECT_TRUE(GzipDc(Name) == Expected) << "gzip -dc";
    EXPECT_TRUE(GzRead(Name) == Expected) << "gzread";
    TMembers Members = ReadMembers(File);
    EXPECT_TRUE(Members.Data == Expected) << "the program's reader";
    return Members;
}

} // namespace GZipReadBack
