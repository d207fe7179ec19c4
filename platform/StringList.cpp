#include "StringList.h"

#include <algorithm>
#include <cstring>

namespace {

// The first occurrence of C in [From, End), or End.
char* Find(char* From, char* End, char C)
{
    auto* Hit = static_cast<char*>(std::memchr(From, C, static_cast<std::size_t>(End - From)));
    return Hit ? Hit : End;
}

} // namespace

void TStringList::SetText(char* Text, std::size_t Length, std::size_t ScanFrom)
{
    FItems.clear();
    char* P = Text;
    char* const End = Text + Length;
    char* const Clean = Text + std::min(ScanFrom, Length);
    // The next CR and the next LF at or after the scan point; each is looked
    // up again only once the scan has passed it, so the text is searched once
    // for each byte value however its breaks mix.
    char* NextCR = nullptr;
    char* NextLF = nullptr;
    while (P < End) {
        char* const From = std::max(P, Clean);
        if (NextCR == nullptr || NextCR < From)
            NextCR = Find(From, End, '\r');
        if (NextLF == nullptr || NextLF < From)
            NextLF = Find(From, End, '\n');
        char* const Break = std::min(NextCR, NextLF);
        FItems.push_back({P, static_cast<std::size_t>(Break - P)});
        if (Break == End)
            break;
        P = Break + 1;
        if (*Break == '\r' && P < End && *P == '\n')
            ++P;
    }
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
