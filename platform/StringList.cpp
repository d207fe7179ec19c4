/*
 * Cuts a chunk of text into spans with a byte scanner chosen at run time: the wide one where it is
 * built and ByteScan::WideScans() allows, the narrow one otherwise, both running the same CutLines
 * template. TextLength and WriteText rebuild the text with CR LF after each line.
 */
#include "StringList.h"

#include "ByteScan.h"

#include <algorithm>
#include <cstring>

namespace {

template <typename TScan>
void CutLines(std::vector<TByteSpan>& Items, char* Text, std::size_t Length, std::size_t ScanFrom)
{
    char* P = Text; // the start of the line being cut
    char* const End = Text + Length;
    // Scanning starts at ScanFrom, but P starts at Text, so the first line still includes the
    // bytes promised free of breaks.
    ByteScan::ForEachBreak<TScan>(Text + std::min(ScanFrom, Length), End, [&](const char* At) {
        // In "a\r\nb" the CR at 1 ends "a" and moves P to 3, so the LF at 2 falls below P.
        if (At < P)
            return; // the LF of a CR LF, taken with its CR
        // Rebuilt from Text to get a writable pointer from the scanner's const one.
        char* const Break = Text + (At - Text);
        Items.push_back({P, static_cast<std::size_t>(Break - P)});
        P = Break + 1;
        if (*Break == '\r' && P < End && *P == '\n')
            ++P;
    });
    // "a\n" leaves P at End, so no empty line is added after it.
    if (P < End) // a last line without a break
        Items.push_back({P, static_cast<std::size_t>(End - P)});
}

// flatten inlines the template and the scanner it calls into this one function.
__attribute__((flatten)) void CutLinesNarrow(std::vector<TByteSpan>& Items, char* Text, std::size_t Length,
                                             std::size_t ScanFrom)
{
    CutLines<ByteScan::TNarrow>(Items, Text, Length, ScanFrom);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE void CutLinesWide(std::vector<TByteSpan>& Items, char* Text, std::size_t Length, std::size_t ScanFrom)
{
    CutLines<ByteScan::TWide>(Items, Text, Length, ScanFrom);
}
#endif

} // namespace

void TStringList::SetText(char* Text, std::size_t Length, std::size_t ScanFrom)
{
    FItems.clear();
#if HAS_WIDE_SCANS
    if (ByteScan::WideScans()) {
        CutLinesWide(FItems, Text, Length, ScanFrom);
        return;
    }
#endif
    CutLinesNarrow(FItems, Text, Length, ScanFrom);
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
