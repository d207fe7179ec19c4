#include "DomainSieve.h"

#include "ByteScan.h"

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

// The first start in Starts (bit I: Text + I) where the needle stands
// whole, its first, middle and last bytes already matched; -1 if none.
int FirstMatch(const char* Text, std::uint64_t Starts, const std::string& Needle)
{
    for (; Starts != 0; Starts &= Starts - 1) {
        const int Bit = std::countr_zero(Starts);
        if (Matches(Text + Bit, Needle))
            return Bit;
    }
    return -1;
}

const char* FindNarrow(const char* From, const char* End, const std::string& Needle)
{
    const std::size_t Last = Needle.size() - 1, Mid = Last / 2;
    const std::size_t Starts = static_cast<std::size_t>(End - From) - Last;
    std::size_t S = 0;
#if defined(__SSE2__)
    const auto Byte = [](char C) { return _mm_set1_epi8(C); };
    const __m128i First = Byte(Needle[0]), FirstFold = Byte(FoldBits(Needle[0]));
    const __m128i Middle = Byte(Needle[Mid]), MiddleFold = Byte(FoldBits(Needle[Mid]));
    const __m128i Final = Byte(Needle[Last]), FinalFold = Byte(FoldBits(Needle[Last]));
    const auto Hits = [From](std::size_t At, __m128i Fold, __m128i C) {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + At));
        return _mm_cmpeq_epi8(_mm_or_si128(V, Fold), C);
    };
    for (; S + 16 <= Starts; S += 16) {
        const __m128i Both = _mm_and_si128(Hits(S, FirstFold, First), Hits(S + Last, FinalFold, Final));
        const auto Mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(Both, Hits(S + Mid, MiddleFold, Middle))));
        if (Mask == 0)
            continue;
        if (const int Bit = FirstMatch(From + S, Mask, Needle); Bit >= 0)
            return From + S + static_cast<std::size_t>(Bit);
    }
#endif
    for (; S < Starts; ++S)
        if (Matches(From + S, Needle))
            return From + S;
    return End;
}

#if HAS_WIDE_SCANS
// Bit I set where the byte at P + I, of the Valid ones, is C (Fold: in
// either case).
__attribute__((target("avx512f,avx512bw"))) inline std::uint64_t HitsWide(const char* P, __mmask64 Valid,
                                                                         __m512i Fold, __m512i C)
{
    const __m512i V = _mm512_maskz_loadu_epi8(Valid, P);
    return _mm512_mask_cmpeq_epi8_mask(Valid, _mm512_or_si512(V, Fold), C);
}

// 64 starts a round; the last round loads only the bytes up to End.
WIDE_SCAN_CODE const char* FindWide(const char* From, const char* End, const std::string& Needle)
{
    const std::size_t Last = Needle.size() - 1, Mid = Last / 2;
    const std::size_t Starts = static_cast<std::size_t>(End - From) - Last;
    const __m512i First = _mm512_set1_epi8(Needle[0]), FirstFold = _mm512_set1_epi8(FoldBits(Needle[0]));
    const __m512i Middle = _mm512_set1_epi8(Needle[Mid]), MiddleFold = _mm512_set1_epi8(FoldBits(Needle[Mid]));
    const __m512i Final = _mm512_set1_epi8(Needle[Last]), FinalFold = _mm512_set1_epi8(FoldBits(Needle[Last]));
    for (std::size_t S = 0; S < Starts; S += 64) {
        const std::size_t Count = Starts - S;
        const __mmask64 Valid = Count >= 64 ? ~__mmask64{0} : (__mmask64{1} << Count) - 1;
        const std::uint64_t Mask = HitsWide(From + S, Valid, FirstFold, First) &
                                   HitsWide(From + S + Last, Valid, FinalFold, Final) &
                                   HitsWide(From + S + Mid, Valid, MiddleFold, Middle);
        if (Mask == 0)
            continue;
        if (const int Bit = FirstMatch(From + S, Mask, Needle); Bit >= 0)
            return From + S + static_cast<std::size_t>(Bit);
    }
    return End;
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

const char* TDomainSieve::Find(const char* From, const char* End) const
{
    if (static_cast<std::size_t>(End - From) < FNeedle.size())
        return End;
#if HAS_WIDE_SCANS
    if (ByteScan::WideScans())
        return FindWide(From, End, FNeedle);
#endif
    return FindNarrow(From, End, FNeedle);
}
