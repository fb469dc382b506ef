#pragma once

#include <emmintrin.h>

#include <cstdint>

namespace zembrak::CameraAPI::ImageProc::sse2 {

[[gnu::always_inline]] inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Four 4-byte pixels -> their first three bytes, packed into the low 12 bytes (the top 4 are zero).
[[gnu::always_inline]] inline __m128i DropFourthBytes(__m128i p) {
    const __m128i keepFirst = _mm_set1_epi64x(0x0000000000FFFFFF);
    const __m128i keepSecond = _mm_set1_epi64x(0x0000FFFFFF000000);
    const __m128i q =
        _mm_or_si128(_mm_and_si128(p, keepFirst), _mm_and_si128(_mm_srli_epi64(p, 8), keepSecond));
    // Bytes 0-5 and 8-13 are valid; close the gap of two bytes.
    return _mm_or_si128(_mm_move_epi64(q), _mm_srli_si128(_mm_unpackhi_epi64(_mm_setzero_si128(), q), 2));
}

// Interleaves 16 pixels given as three byte planes (in output order) into 48 bytes, or into 64 bytes with
// 255 as fourth byte. Only the pixels' own bytes are written.
template <bool Alpha>
[[gnu::always_inline]] inline void StorePixels16(uint8_t* out, __m128i c0, __m128i c1, __m128i c2) {
    const __m128i ff = _mm_set1_epi8(-1);
    const __m128i lo01 = _mm_unpacklo_epi8(c0, c1);
    const __m128i hi01 = _mm_unpackhi_epi8(c0, c1);
    const __m128i lo2 = _mm_unpacklo_epi8(c2, ff);
    const __m128i hi2 = _mm_unpackhi_epi8(c2, ff);
    const __m128i p0 = _mm_unpacklo_epi16(lo01, lo2);
    const __m128i p1 = _mm_unpackhi_epi16(lo01, lo2);
    const __m128i p2 = _mm_unpacklo_epi16(hi01, hi2);
    const __m128i p3 = _mm_unpackhi_epi16(hi01, hi2);
    if constexpr (Alpha) {
        Store(out, p0);
        Store(out + 16, p1);
        Store(out + 32, p2);
        Store(out + 48, p3);
    } else {
        const __m128i q0 = DropFourthBytes(p0);
        const __m128i q1 = DropFourthBytes(p1);
        const __m128i q2 = DropFourthBytes(p2);
        const __m128i q3 = DropFourthBytes(p3);
        Store(out, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
        Store(out + 16, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
        Store(out + 32, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
    }
}

// Even-column and odd-column bytes of a 16-byte vector as 16-bit lanes.
[[gnu::always_inline]] inline __m128i EvenLanes(__m128i v) {
    return _mm_and_si128(v, _mm_set1_epi16(0x00FF));
}
[[gnu::always_inline]] inline __m128i OddLanes(__m128i v) {
    return _mm_srli_epi16(v, 8);
}

// 8 even-column and 8 odd-column 16-bit results -> 16 saturated bytes in column order.
[[gnu::always_inline]] inline __m128i MergeColumns(__m128i even, __m128i odd) {
    return _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd));
}

}  // namespace zembrak::CameraAPI::ImageProc::sse2
