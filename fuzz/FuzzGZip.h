// Gzip members made by zlib, as the fuzz targets feed them to the readers.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

// Out := one gzip member of Data, deflated at Level; with WithName its
// header holds a file name and a comment (with a line break) as well.
// Returns nullptr, or the name of the zlib call that failed.
inline const char* GZipMember(std::string_view Data, int Level, bool WithName, std::string& Out)
{
    z_stream Z{};
    if (deflateInit2(&Z, Level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "deflateInit2";
    gz_header Header{};
    char Name[] = "access.log";
    char Comment[] = "rotated\nnightly";
    if (WithName) {
        Header.name = reinterpret_cast<Bytef*>(Name);
        Header.comment = reinterpret_cast<Bytef*>(Comment);
        Header.os = 3;
        deflateSetHeader(&Z, &Header);
    }
    Out.assign(deflateBound(&Z, static_cast<uLong>(Data.size())) + 64, '\0');
    Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
    Z.avail_in = static_cast<uInt>(Data.size());
    Z.next_out = reinterpret_cast<Bytef*>(Out.data());
    Z.avail_out = static_cast<uInt>(Out.size());
    const bool Done = deflate(&Z, Z_FINISH) == Z_STREAM_END;
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Done ? nullptr : "deflate";
}
