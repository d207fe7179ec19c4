// The kinds of compressed data the program reads, told by their first bytes
// (their magic numbers) or claimed by a file name's extension.
#pragma once

#include <cstddef>
#include <string>

enum class TCompression { None, GZip, Zstd, Xz, BZip2 };

// The most first bytes any kind needs to be told.
inline constexpr std::size_t MagicLength = 10;

// The kind whose magic number the Length bytes at Head begin with; None for
// anything else, also for too few bytes. A zstd skippable frame counts as
// zstd. bzip2 needs its header and the magic of its first block (or of its
// end, for an empty stream), so that no line of text passes for it.
TCompression CompressionOf(const void* Head, std::size_t Length);
// The kind whose magic number the Length bytes at Head could still begin:
// fewer bytes than it has, matching its first ones (gzip for none); None
// when they begin none.
TCompression CompressionBegunBy(const void* Head, std::size_t Length);
// Whether they could: CompressionBegunBy is not None. True for none.
bool MayBeginCompressed(const void* Head, std::size_t Length);
// The kind a name claims: ".gz", ".zst", ".xz" or ".bz2" at its end, in
// lower case ("log.GZ" claims nothing); None for every other name.
TCompression CompressionByName(const std::string& Name);
// "gzip", "zstd", "xz", "bzip2"; "plain" for None.
const char* CompressionName(TCompression Kind);
