// The byte-string operations the record filters are written in, with
// 1-based positions and 0 for "not found", so that the position rules read
// the same in code as in a description of the log layouts.
#pragma once

#include "StringList.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using TPosition = std::int64_t;

inline TPosition Length(std::string_view S)
{
    return static_cast<TPosition>(S.size());
}

// The first occurrence of Sub in S that begins at or after Start; 0 if there
// is none or Start lies outside 1 .. Length(S) - Length(Sub) + 1.
inline TPosition PosFrom(std::string_view Sub, std::string_view S, TPosition Start)
{
    if (Start < 1 || Start > Length(S) - Length(Sub) + 1)
        return 0;
    const std::size_t Found = S.find(Sub, static_cast<std::size_t>(Start - 1));
    return Found == std::string_view::npos ? 0 : static_cast<TPosition>(Found) + 1;
}

inline TPosition Pos(std::string_view Sub, std::string_view S)
{
    return PosFrom(Sub, S, 1);
}

// Count bytes from Index on: empty if S is empty, Index lies past its end or
// Count is negative; an Index below 1 counts as 1; Count is cut at the end.
inline std::string_view Copy(std::string_view S, TPosition Index, TPosition Count)
{
    if (S.empty() || Index > Length(S) || Count < 0)
        return {};
    Index = std::max<TPosition>(Index, 1);
    return S.substr(static_cast<std::size_t>(Index - 1), static_cast<std::size_t>(std::min(Count, Length(S) - Index + 1)));
}

// Removes Count bytes from Index on, in place; nothing happens if S is
// empty, Index lies outside S or Count is not positive.
inline void Delete(TByteSpan& S, TPosition Index, TPosition Count)
{
    const TPosition Len = static_cast<TPosition>(S.Length);
    if (Len == 0 || Index < 1 || Index > Len || Count <= 0)
        return;
    Count = std::min(Count, Len - Index + 1);
    char* const At = S.Data + (Index - 1);
    std::memmove(At, At + Count, static_cast<std::size_t>(Len - (Index - 1) - Count));
    S.Length -= static_cast<std::size_t>(Count);
}

// Text without its leading and trailing bytes of code 32 or below (spaces
// and control characters), as a typed domain is taken.
inline std::string Trim(std::string_view S)
{
    std::size_t First = 0;
    std::size_t Last = S.size();
    while (First < Last && static_cast<unsigned char>(S[First]) <= 32)
        ++First;
    while (Last > First && static_cast<unsigned char>(S[Last - 1]) <= 32)
        --Last;
    return std::string(S.substr(First, Last - First));
}
