#include "DomainSieve.h"

#include "ByteScan.h"
#include "StringList.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Shorter runs are in too many records to save anything.
constexpr std::size_t MinNeedle = 3;

bool IsUpper(char C)
{
    return C >= 'A' && C <= 'Z';
}

// A byte as the domain match sees it: ASCII letters in one case, every
// other byte as it is.
char Folded(char C)
{
    return IsUpper(C) ? static_cast<char>(C + ('a' - 'A')) : C;
}

// The bits OR-ed into a byte before it is compared with needle byte C: a
// lower-case letter then also finds its capital, and nothing else.
char FoldBits(char C)
{
    return C >= 'a' && C <= 'z' ? 0x20 : 0;
}

// Whether the needle stands at P.
bool Matches(const char* P, const std::string& Needle)
{
    for (std::size_t I = 0; I < Needle.size(); ++I)
        if (Folded(P[I]) != Needle[I])
            return false;
    return true;
}

// The fused cut, over blocks of 64 bytes. A width gives, for the block at
// P, the starts where the needle's first, middle and last bytes stand
// (its loads reach P + 63 + Last, which the cut keeps inside the text; a
// needle has at least MinNeedle bytes, so the byte after the block, P[64],
// is inside too) and the LF and CR bytes of the block; and a count of bits.
template <typename TBlocks>
std::size_t CutSifted(const TBlocks& Blocks, const std::string& Needle, TStringList& Lines, char* Text,
                      std::size_t Length)
{
    char* const End = Text + Length;
    const std::size_t Last = Needle.size() - 1;
    std::size_t Count = 0;  // the breaks before P
    char* LineStart = Text; // just past the last break before P
    char* P = Text;
    Lines.Clear();
    for (;;) {
        char* Hit = End;
        for (; static_cast<std::size_t>(End - P) >= 64 + Last; P += 64) {
            std::uint64_t LF, CR;
            std::uint64_t Starts = Blocks.Look(P, LF, CR);
            std::uint64_t Before = ~std::uint64_t{0}; // the bytes of the block before the place
            for (; Starts != 0; Starts &= Starts - 1) {
                const int Bit = std::countr_zero(Starts);
                if (Matches(P + Bit, Needle)) {
                    Hit = P + Bit;
                    Before = (std::uint64_t{1} << Bit) - 1;
                    break;
                }
            }
            // A CR is a break of its own unless an LF follows it; the place
            // itself is no LF.
            const std::uint64_t NextLF = P[64] == '\n' ? std::uint64_t{1} << 63 : 0;
            const std::uint64_t Alone = CR & ~(LF >> 1 | NextLF);
            Count += Blocks.Bits(LF & Before) + Blocks.Bits(Alone & Before);
            if (const std::uint64_t Breaks = (LF | CR) & Before; Breaks != 0)
                LineStart = P + (64 - std::countl_zero(Breaks));
            if (Hit != End)
                break;
        }
        if (Hit == End) { // the last bytes, one at a time
            for (; P < End; ++P) {
                if (static_cast<std::size_t>(End - P) > Last && Matches(P, Needle)) {
                    Hit = P;
                    break;
                }
                if (*P == '\n' || *P == '\r') {
                    Count += *P == '\n' || !(P + 1 < End && P[1] == '\n');
                    LineStart = P + 1;
                }
            }
            if (Hit == End)
                break;
        }
        char* const Break = Text + (Blocks.FindBreak(Hit, End) - Text);
        if (Break == End) { // the last line, without a break
            Lines.Add({LineStart, static_cast<std::size_t>(End - LineStart)});
            return Count + 1;
        }
        Lines.Add({LineStart, static_cast<std::size_t>(Break - LineStart)});
        ++Count;
        P = Break + 1;
        if (*Break == '\r' && P < End && *P == '\n')
            ++P;
        LineStart = P;
    }
    // A last line without a break is a line too.
    const bool Unfinished = Length > 0 && End[-1] != '\n' && End[-1] != '\r';
    return Count + (Unfinished ? 1 : 0);
}

struct TNarrowBlocks {
    explicit TNarrowBlocks(const std::string& Needle) : Last(Needle.size() - 1), Mid(Last / 2)
    {
#if defined(__SSE2__)
        const auto Byte = [](char C) { return _mm_set1_epi8(C); };
        First = Byte(Needle[0]), FirstFold = Byte(FoldBits(Needle[0]));
        Middle = Byte(Needle[Mid]), MiddleFold = Byte(FoldBits(Needle[Mid]));
        Final = Byte(Needle[Last]), FinalFold = Byte(FoldBits(Needle[Last]));
#endif
    }

    std::uint64_t Look(const char* P, std::uint64_t& LF, std::uint64_t& CR) const
    {
        std::uint64_t Starts = 0;
        LF = 0;
        CR = 0;
#if defined(__SSE2__)
        const auto Load = [](const char* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); };
        const auto Bits16 = [](__m128i Hits) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(Hits))}; };
        for (int I = 0; I < 4; ++I) {
            const char* const Q = P + 16 * I;
            const __m128i V = Load(Q);
            const __m128i Both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(V, FirstFold), First),
                                               _mm_cmpeq_epi8(_mm_or_si128(Load(Q + Last), FinalFold), Final));
            Starts |= Bits16(_mm_and_si128(Both, _mm_cmpeq_epi8(_mm_or_si128(Load(Q + Mid), MiddleFold), Middle))) << (16 * I);
            const __m128i NewLines = _mm_cmpeq_epi8(V, _mm_set1_epi8('\n'));
            const __m128i Returns = _mm_cmpeq_epi8(V, _mm_set1_epi8('\r'));
            if (Bits16(_mm_or_si128(NewLines, Returns)) != 0) { // most rounds hold no break
                LF |= Bits16(NewLines) << (16 * I);
                CR |= Bits16(Returns) << (16 * I);
            }
        }
#else
        Starts = ~std::uint64_t{0}; // each start is checked whole
        for (int I = 0; I < 64; ++I) {
            LF |= std::uint64_t{P[I] == '\n'} << I;
            CR |= std::uint64_t{P[I] == '\r'} << I;
        }
#endif
        return Starts;
    }

    // Breaks are a few bits in a block, and baseline x86-64 has no popcnt.
    static int Bits(std::uint64_t Mask)
    {
        int N = 0;
        for (; Mask != 0; Mask &= Mask - 1)
            ++N;
        return N;
    }

    static const char* FindBreak(const char* From, const char* End)
    {
        return ByteScan::FindBreak<ByteScan::TNarrow>(From, End);
    }

    std::size_t Last, Mid;
#if defined(__SSE2__)
    __m128i First, FirstFold, Middle, MiddleFold, Final, FinalFold;
#endif
};

__attribute__((flatten)) std::size_t CutNarrow(const std::string& Needle, TStringList& Lines, char* Text,
                                               std::size_t Length)
{
    return CutSifted(TNarrowBlocks(Needle), Needle, Lines, Text, Length);
}

#if HAS_WIDE_SCANS
struct TWideBlocks {
    WIDE_SCAN_CODE explicit TWideBlocks(const std::string& Needle) : Last(Needle.size() - 1), Mid(Last / 2)
    {
        First = _mm512_set1_epi8(Needle[0]), FirstFold = _mm512_set1_epi8(FoldBits(Needle[0]));
        Middle = _mm512_set1_epi8(Needle[Mid]), MiddleFold = _mm512_set1_epi8(FoldBits(Needle[Mid]));
        Final = _mm512_set1_epi8(Needle[Last]), FinalFold = _mm512_set1_epi8(FoldBits(Needle[Last]));
    }

    __attribute__((target("avx512f,avx512bw"))) std::uint64_t Look(const char* P, std::uint64_t& LF,
                                                                   std::uint64_t& CR) const
    {
        const __m512i V = _mm512_loadu_si512(P);
        LF = _mm512_cmpeq_epi8_mask(V, _mm512_set1_epi8('\n'));
        CR = _mm512_cmpeq_epi8_mask(V, _mm512_set1_epi8('\r'));
        return _mm512_cmpeq_epi8_mask(_mm512_or_si512(V, FirstFold), First) &
               _mm512_cmpeq_epi8_mask(_mm512_or_si512(_mm512_loadu_si512(P + Last), FinalFold), Final) &
               _mm512_cmpeq_epi8_mask(_mm512_or_si512(_mm512_loadu_si512(P + Mid), MiddleFold), Middle);
    }

    __attribute__((target("avx512f,avx512bw,popcnt"))) static int Bits(std::uint64_t Mask)
    {
        return std::popcount(Mask);
    }

    __attribute__((target("avx512f,avx512bw"))) static const char* FindBreak(const char* From, const char* End)
    {
        return ByteScan::FindBreak<ByteScan::TWide>(From, End);
    }

    std::size_t Last, Mid;
    __m512i First, FirstFold, Middle, MiddleFold, Final, FinalFold;
};

WIDE_SCAN_CODE std::size_t CutWide(const std::string& Needle, TStringList& Lines, char* Text, std::size_t Length)
{
    return CutSifted(TWideBlocks(Needle), Needle, Lines, Text, Length);
}
#endif

} // namespace

TDomainSieve::TDomainSieve(const std::string& Domain, bool MixDomains)
{
    // Unmixed, the second form matched is the empty one: a record whose
    // field is empty is kept without holding anything, so nothing can be
    // ruled out unseen. Mixed, "www.x" and "x" are matched, and both hold "x".
    if (!MixDomains)
        return;
    std::string_view Shared(Domain);
    if (Shared.starts_with("www."))
        Shared.remove_prefix(4);
    // The longest run between wildcards.
    std::string_view Best;
    while (!Shared.empty()) {
        const std::size_t Wild = std::min(Shared.find_first_of("*?"), Shared.size());
        if (Wild > Best.size())
            Best = Shared.substr(0, Wild);
        Shared.remove_prefix(std::min(Wild + 1, Shared.size()));
    }
    // Lines hold no breaks: a domain with one matches nothing, and is left
    // to the field match to say so.
    if (Best.size() < MinNeedle || Best.find_first_of("\r\n") != std::string_view::npos)
        return;
    for (const char C : Best)
        FNeedle += Folded(C);
}

std::size_t TDomainSieve::CutLines(TStringList& Lines, char* Text, std::size_t Length) const
{
#if HAS_WIDE_SCANS
    if (ByteScan::WideScans())
        return CutWide(FNeedle, Lines, Text, Length);
#endif
    return CutNarrow(FNeedle, Lines, Text, Length);
}
