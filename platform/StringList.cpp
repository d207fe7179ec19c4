#include "StringList.h"

#include "ByteScan.h"

#include <algorithm>
#include <cstring>

void TStringList::SetText(char* Text, std::size_t Length, std::size_t ScanFrom)
{
    FItems.clear();
    char* P = Text; // the start of the line being cut
    char* const End = Text + Length;
    ByteScan::ForEachBreak(Text + std::min(ScanFrom, Length), End, [&](const char* At) __attribute__((always_inline)) {
        if (At < P)
            return; // the LF of a CR LF, taken with its CR
        char* const Break = Text + (At - Text);
        FItems.push_back({P, static_cast<std::size_t>(Break - P)});
        P = Break + 1;
        if (*Break == '\r' && P < End && *P == '\n')
            ++P;
    });
    if (P < End) // a last line without a break
        FItems.push_back({P, static_cast<std::size_t>(End - P)});
}

void TStringList::SetSingle(TByteSpan Line)
{
    FItems.clear();
    FItems.push_back(Line);
}

std::size_t TStringList::TextLength() const
{
    std::size_t Total = 0;
    for (const TByteSpan& Line : FItems)
        Total += Line.Length + 2;
    return Total;
}

void TStringList::WriteText(char* Out) const
{
    for (const TByteSpan& Line : FItems) {
        std::memcpy(Out, Line.Data, Line.Length);
        Out += Line.Length;
        *Out++ = '\r';
        *Out++ = '\n';
    }
}
