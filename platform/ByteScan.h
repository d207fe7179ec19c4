// Searches over raw bytes for the hot loops of the split: line breaks, the
// spaces between fields, the quote that ends a request line. Records are a
// few hundred bytes, too short for a library call per search to pay off, so
// these test 16 bytes at a time inline (SSE2, which every x86-64 has) and
// fall back to plain loops elsewhere.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ByteScan {

#if defined(__SSE2__)
inline __m128i Load16(const char* P)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}

inline std::uint32_t Mask16(__m128i Hits)
{
    return static_cast<std::uint32_t>(_mm_movemask_epi8(Hits));
}
#endif

// Calls OnBreak(Position) for every CR and LF in [From, End), in order.
// OnBreak returns nothing; it may ignore a position it has already passed.
template <typename TOnBreak>
inline void ForEachBreak(const char* From, const char* End, TOnBreak&& OnBreak)
{
    const char* P = From;
#if defined(__SSE2__)
    // 64 bytes a round: a record has one break in a few hundred bytes, so
    // most rounds find none and cost four loads and one test.
    const __m128i LF = _mm_set1_epi8('\n');
    const __m128i CR = _mm_set1_epi8('\r');
    const auto Hits = [&](const char* At) {
        const __m128i V = Load16(At);
        return _mm_or_si128(_mm_cmpeq_epi8(V, LF), _mm_cmpeq_epi8(V, CR));
    };
    for (; End - P >= 64; P += 64) {
        const __m128i H0 = Hits(P), H1 = Hits(P + 16), H2 = Hits(P + 32), H3 = Hits(P + 48);
        if (Mask16(_mm_or_si128(_mm_or_si128(H0, H1), _mm_or_si128(H2, H3))) == 0)
            continue;
        std::uint64_t Mask = Mask16(H0) | (std::uint64_t{Mask16(H1)} << 16) | (std::uint64_t{Mask16(H2)} << 32) |
                             (std::uint64_t{Mask16(H3)} << 48);
        for (; Mask != 0; Mask &= Mask - 1)
            OnBreak(P + std::countr_zero(Mask));
    }
#endif
    for (; P < End; ++P)
        if (*P == '\n' || *P == '\r')
            OnBreak(P);
}

// Bit I set where P[I] is C, for the 64 bytes at P.
inline std::uint64_t Mask64(const char* P, char C)
{
#if defined(__SSE2__)
    const __m128i Needle = _mm_set1_epi8(C);
    const auto Hits = [&](int At) { return std::uint64_t{Mask16(_mm_cmpeq_epi8(Load16(P + At), Needle))} << At; };
    return Hits(0) | Hits(16) | Hits(32) | Hits(48);
#else
    std::uint64_t Mask = 0;
    for (int I = 0; I < 64; ++I)
        Mask |= std::uint64_t{P[I] == C} << I;
    return Mask;
#endif
}

// The first C in [From, End), or End.
inline const char* FindByte(const char* From, const char* End, char C)
{
    const char* P = From;
#if defined(__SSE2__)
    const __m128i Needle = _mm_set1_epi8(C);
    for (; End - P >= 16; P += 16)
        if (const std::uint32_t Mask = Mask16(_mm_cmpeq_epi8(Load16(P), Needle)))
            return P + std::countr_zero(Mask);
#endif
    for (; P < End; ++P)
        if (*P == C)
            return P;
    return End;
}

// The first A directly followed by B in [From, End), or End.
inline const char* FindPair(const char* From, const char* End, char A, char B)
{
    const char* P = From;
#if defined(__SSE2__)
    const __m128i NeedleA = _mm_set1_epi8(A);
    const __m128i NeedleB = _mm_set1_epi8(B);
    for (; End - P >= 17; P += 16) {
        const __m128i Hits = _mm_and_si128(_mm_cmpeq_epi8(Load16(P), NeedleA), _mm_cmpeq_epi8(Load16(P + 1), NeedleB));
        if (const std::uint32_t Mask = Mask16(Hits))
            return P + std::countr_zero(Mask);
    }
#endif
    for (; End - P >= 2; ++P)
        if (P[0] == A && P[1] == B)
            return P;
    return End;
}

} // namespace ByteScan
