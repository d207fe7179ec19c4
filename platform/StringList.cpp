#include "StringList.h"

#include "ByteScan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

template <typename TScan>
void CutLines(std::vector<TByteSpan>& Items, char* Text, std::size_t Length, std::size_t ScanFrom)
{
    char* P = Text; // the start of the line being cut
    char* const End = Text + Length;
    ByteScan::ForEachBreak<TScan>(Text + std::min(ScanFrom, Length), End, [&](const char* At) {
        if (At < P)
            return; // the LF of a CR LF, taken with its CR
        char* const Break = Text + (At - Text);
        Items.push_back({P, static_cast<std::size_t>(Break - P)});
        P = Break + 1;
        if (*Break == '\r' && P < End && *P == '\n')
            ++P;
    });
    if (P < End) // a last line without a break
        Items.push_back({P, static_cast<std::size_t>(End - P)});
}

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

// The breaks in [From, To) of a text that ends at End: every LF, and every
// CR that no LF follows.
template <typename TScan>
std::size_t CountBreaks(const char* From, const char* To, const char* End)
{
    std::size_t Count = 0;
    const char* P = From;
    for (; To - P >= 64; P += 64) {
        const std::uint64_t LF = TScan::Mask64(P, '\n');
        const std::uint64_t CR = TScan::Mask64(P, '\r');
        const std::uint64_t NextLF = P + 64 < End && P[64] == '\n' ? std::uint64_t{1} << 63 : 0;
        Count += static_cast<std::size_t>(std::popcount(LF) + std::popcount(CR & ~(LF >> 1 | NextLF)));
    }
    for (; P < To; ++P)
        Count += *P == '\n' || (*P == '\r' && !(P + 1 < End && P[1] == '\n'));
    return Count;
}

#if defined(__SSE2__)
// The narrow width sums its LF hits in byte lanes instead: baseline x86-64
// has no popcnt, and a library call for each mask costs more than the
// compares. A lane holds at most 255, so the sums are taken every 255 rounds.
template <>
std::size_t CountBreaks<ByteScan::TNarrow>(const char* From, const char* To, const char* End)
{
    std::size_t Count = 0;
    const char* P = From;
    const __m128i LF = _mm_set1_epi8('\n'), CR = _mm_set1_epi8('\r'), Zero = _mm_setzero_si128();
    while (To - P >= 16) {
        const char* const Stop = P + std::min<std::ptrdiff_t>((To - P) / 16, 255) * 16;
        __m128i Lanes = Zero;
        for (; P < Stop; P += 16) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
            Lanes = _mm_sub_epi8(Lanes, _mm_cmpeq_epi8(V, LF)); // a hit is -1
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(V, CR)) != 0) // rare in a log
                for (const char* C = P; C < P + 16; ++C)
                    Count += *C == '\r' && !(C + 1 < End && C[1] == '\n');
        }
        const __m128i Sums = _mm_sad_epu8(Lanes, Zero); // two sums of eight lanes
        Count += static_cast<std::size_t>(_mm_cvtsi128_si64(Sums)) +
                 static_cast<std::size_t>(_mm_extract_epi16(Sums, 4));
    }
    for (; P < To; ++P)
        Count += *P == '\n' || (*P == '\r' && !(P + 1 < End && P[1] == '\n'));
    return Count;
}
#endif

// The start of the line that holds At: just past the last break in
// [From, At), or From.
char* LineStart(char* From, char* At)
{
    char* Start = From;
    if (void* LF = ::memrchr(From, '\n', static_cast<std::size_t>(At - From)))
        Start = static_cast<char*>(LF) + 1;
    if (void* CR = ::memrchr(Start, '\r', static_cast<std::size_t>(At - Start)))
        Start = static_cast<char*>(CR) + 1;
    return Start;
}

template <typename TScan>
std::size_t CutSifted(std::vector<TByteSpan>& Items, char* Text, std::size_t Length, std::size_t ScanFrom,
                      const TStringList::TFind& Find)
{
    char* const End = Text + Length;
    char* From = Text;                                       // the start of the next line to look in
    const char* Counted = Text + std::min(ScanFrom, Length); // the breaks before this are counted
    std::size_t Lines = 0;
    for (;;) {
        const char* const Place = Find(From, End);
        if (Place == End)
            break;
        char* const At = Text + (Place - Text);
        char* const Start = LineStart(From, At);
        char* const Break = Text + (ByteScan::FindBreak<TScan>(At, End) - Text);
        if (Break == End) { // the last line, without a break
            Items.push_back({Start, static_cast<std::size_t>(End - Start)});
            return Lines + CountBreaks<TScan>(Counted, End, End) + 1;
        }
        Lines += CountBreaks<TScan>(Counted, Break, End) + 1;
        Items.push_back({Start, static_cast<std::size_t>(Break - Start)});
        From = Break + 1;
        if (*Break == '\r' && From < End && *From == '\n')
            ++From;
        Counted = From;
    }
    // A last line without a break is a line too.
    const bool Unfinished = Length > 0 && End[-1] != '\n' && End[-1] != '\r';
    return Lines + CountBreaks<TScan>(Counted, End, End) + (Unfinished ? 1 : 0);
}

__attribute__((flatten)) std::size_t CutSiftedNarrow(std::vector<TByteSpan>& Items, char* Text, std::size_t Length,
                                                     std::size_t ScanFrom, const TStringList::TFind& Find)
{
    return CutSifted<ByteScan::TNarrow>(Items, Text, Length, ScanFrom, Find);
}

#if HAS_WIDE_SCANS
WIDE_SCAN_CODE std::size_t CutSiftedWide(std::vector<TByteSpan>& Items, char* Text, std::size_t Length,
                                         std::size_t ScanFrom, const TStringList::TFind& Find)
{
    return CutSifted<ByteScan::TWide>(Items, Text, Length, ScanFrom, Find);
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

std::size_t TStringList::SetTextSifted(char* Text, std::size_t Length, std::size_t ScanFrom, const TFind& Find)
{
    FItems.clear();
#if HAS_WIDE_SCANS
    if (ByteScan::WideScans())
        return CutSiftedWide(FItems, Text, Length, ScanFrom, Find);
#endif
    return CutSiftedNarrow(FItems, Text, Length, ScanFrom, Find);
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
