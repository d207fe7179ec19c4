// Searches over raw bytes for the hot loops of the split: line breaks, the
// spaces between fields, the quote that ends a request line. Records are a
// few hundred bytes, too short for a library call per search to pay off, so
// these test many bytes at a time inline.
//
// They come in two widths with the same results: TNarrow tests 16 bytes at
// a time with SSE2, which every x86-64 has (plain loops elsewhere), TWide 64
// at a time with AVX-512BW. Code that uses them is a template over the
// width; its TWide form must be compiled in a function marked WIDE_SCAN_CODE
// and flatten, so that nothing built for AVX-512 escapes into code that runs
// on every processor, and be called only when WideScans() says so.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define HAS_WIDE_SCANS 1
#define WIDE_SCAN_CODE __attribute__((target("avx512f,avx512bw"), flatten))
#else
#define HAS_WIDE_SCANS 0
#endif

namespace ByteScan {

// Whether TWide may run: the processor has AVX-512BW, and tests have not
// turned it off.
bool WideScans();
// Tests run both widths on one machine; true takes effect only where the
// processor allows it.
void SetWideScans(bool On);

struct TNarrow {
#if defined(__SSE2__)
    static std::uint32_t Mask16(const char* P, __m128i Needle)
    {
        const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(V, Needle)));
    }
#endif

    // Bit I set where P[I] is C, for the 64 bytes at P.
    static std::uint64_t Mask64(const char* P, char C)
    {
#if defined(__SSE2__)
        const __m128i Needle = _mm_set1_epi8(C);
        return Mask16(P, Needle) | std::uint64_t{Mask16(P + 16, Needle)} << 16 |
               std::uint64_t{Mask16(P + 32, Needle)} << 32 | std::uint64_t{Mask16(P + 48, Needle)} << 48;
#else
        std::uint64_t Mask = 0;
        for (int I = 0; I < 64; ++I)
            Mask |= std::uint64_t{P[I] == C} << I;
        return Mask;
#endif
    }

    // Bit I set where P[I] is CR or LF, for the 64 bytes at P.
    static std::uint64_t BreakMask64(const char* P)
    {
#if defined(__SSE2__)
        const __m128i LF = _mm_set1_epi8('\n');
        const __m128i CR = _mm_set1_epi8('\r');
        const auto Hits = [&](int At) {
            const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + At));
            return _mm_or_si128(_mm_cmpeq_epi8(V, LF), _mm_cmpeq_epi8(V, CR));
        };
        const __m128i H0 = Hits(0), H1 = Hits(16), H2 = Hits(32), H3 = Hits(48);
        const auto Bits = [](__m128i H) { return static_cast<std::uint32_t>(_mm_movemask_epi8(H)); };
        if (Bits(_mm_or_si128(_mm_or_si128(H0, H1), _mm_or_si128(H2, H3))) == 0)
            return 0; // most rounds
        return Bits(H0) | std::uint64_t{Bits(H1)} << 16 | std::uint64_t{Bits(H2)} << 32 | std::uint64_t{Bits(H3)} << 48;
#else
        return Mask64(P, '\n') | Mask64(P, '\r');
#endif
    }

    // The first C in [From, End), or End.
    static const char* FindByte(const char* From, const char* End, char C)
    {
        const char* P = From;
#if defined(__SSE2__)
        const __m128i Needle = _mm_set1_epi8(C);
        for (; End - P >= 16; P += 16)
            if (const std::uint32_t Mask = Mask16(P, Needle))
                return P + std::countr_zero(Mask);
#endif
        for (; P < End; ++P)
            if (*P == C)
                return P;
        return End;
    }
};

#if HAS_WIDE_SCANS
struct TWide {
    __attribute__((target("avx512f,avx512bw"))) static std::uint64_t Mask64(const char* P, char C)
    {
        return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(P), _mm512_set1_epi8(C));
    }

    __attribute__((target("avx512f,avx512bw"))) static std::uint64_t BreakMask64(const char* P)
    {
        const __m512i V = _mm512_loadu_si512(P);
        return _mm512_cmpeq_epi8_mask(V, _mm512_set1_epi8('\n')) | _mm512_cmpeq_epi8_mask(V, _mm512_set1_epi8('\r'));
    }

    __attribute__((target("avx512f,avx512bw"))) static const char* FindByte(const char* From, const char* End, char C)
    {
        const char* P = From;
        for (; End - P >= 64; P += 64)
            if (const std::uint64_t Mask = Mask64(P, C))
                return P + std::countr_zero(Mask);
        return TNarrow::FindByte(P, End, C);
    }
};
#endif

// Calls OnBreak(Position) for every CR and LF in [From, End), in order.
// OnBreak may ignore a position it has already passed.
template <typename TScan, typename TOnBreak>
inline void ForEachBreak(const char* From, const char* End, TOnBreak&& OnBreak)
{
    const char* P = From;
    // 64 bytes a round: a record has one break in a few hundred bytes, so
    // most rounds find none.
    for (; End - P >= 64; P += 64)
        for (std::uint64_t Mask = TScan::BreakMask64(P); Mask != 0; Mask &= Mask - 1)
            OnBreak(P + std::countr_zero(Mask));
    for (; P < End; ++P)
        if (*P == '\n' || *P == '\r')
            OnBreak(P);
}

// The first CR or LF in [From, End), or End.
template <typename TScan>
inline const char* FindBreak(const char* From, const char* End)
{
    const char* P = From;
    for (; End - P >= 64; P += 64)
        if (const std::uint64_t Mask = TScan::BreakMask64(P))
            return P + std::countr_zero(Mask);
    for (; P < End; ++P)
        if (*P == '\n' || *P == '\r')
            return P;
    return End;
}

} // namespace ByteScan
