#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

#include <algorithm>
#include <cstddef>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace zembrak::CameraAPI::ImageProc {

namespace {

// Calls put(i, sample) for each of the `count` samples of the stream.
template <typename Put>
void ForEachSample(std::size_t count, std::span<const uint8_t> packed, Put&& put) {
    const uint8_t* p = packed.data();
    // Whole three-byte pairs that lie inside the buffer take the fast path.
    const std::size_t pairs = std::min(count / 2, packed.size() / 3);
    for (std::size_t k = 0; k < pairs; ++k) {
        const uint8_t* b = p + 3 * k;
        put(2 * k, static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1] & 0x0F) << 8));
        put(2 * k + 1, static_cast<unsigned>(b[1] >> 4) | (static_cast<unsigned>(b[2]) << 4));
    }
    auto byteAt = [&](std::size_t i) -> unsigned { return i < packed.size() ? p[i] : 0u; };
    for (std::size_t i = 2 * pairs; i < count; ++i) {
        const std::size_t base = 3 * (i / 2);
        const unsigned sample = (i % 2 == 0) ? byteAt(base) | ((byteAt(base + 1) & 0x0F) << 8)
                                             : (byteAt(base + 1) >> 4) | (byteAt(base + 2) << 4);
        put(i, sample);
    }
}

#if defined(__SSE2__)
// Eight byte triples (24 bytes) per step into 16 output bytes, while whole steps lie inside the buffer.
// Each pair of outputs is one 16-bit lane: the low byte is the first sample's top 8 bits, taken from
// b0 | b1 << 8 shifted right by 4; the high byte is b2. Returns the pairs done.
[[gnu::target("ssse3")]] std::size_t UnpackPairsTo8(const uint8_t* p, std::size_t pairs, uint8_t* out) {
    // Pairs 0-4 come from the first load (bytes 0-15), pairs 5-7 from the second (bytes 8-23).
    const __m128i lowFirst =
        _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 12, 13, -128, -128, -128, -128, -128, -128);
    const __m128i lowSecond =
        _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 7, 8, 10, 11, 13, 14);
    const __m128i highFirst =
        _mm_setr_epi8(-128, 2, -128, 5, -128, 8, -128, 11, -128, 14, -128, -128, -128, -128, -128, -128);
    const __m128i highSecond = _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                             9, -128, 12, -128, 15);
    std::size_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * k + 8));
        const __m128i words = _mm_or_si128(_mm_shuffle_epi8(a, lowFirst), _mm_shuffle_epi8(b, lowSecond));
        const __m128i thirds = _mm_or_si128(_mm_shuffle_epi8(a, highFirst), _mm_shuffle_epi8(b, highSecond));
        const __m128i low = _mm_and_si128(_mm_srli_epi16(words, 4), _mm_set1_epi16(0x00FF));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), _mm_or_si128(low, thirds));
    }
    return k;
}
#endif

}  // namespace

void Unpack12pTo8(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> dst) {
    const std::size_t count = Plane8Bytes(width, height);
    if (dst.size() < count) {
        return;
    }
    uint8_t* out = dst.data();
    std::size_t done = 0;
#if defined(__SSE2__)
    if (CPUHasSSSE3()) {
        done = 2 * UnpackPairsTo8(packed.data(), std::min(count / 2, packed.size() / 3), out);
    }
#endif
    ForEachSample(count - done, packed.subspan(done / 2 * 3),
                  [out = out + done](std::size_t i, unsigned s) { out[i] = static_cast<uint8_t>(s >> 4); });
}

void Unpack12pTo16(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> dst) {
    const std::size_t count = Plane8Bytes(width, height);
    if (dst.size() < 2 * count) {
        return;
    }
    uint8_t* out = dst.data();
    ForEachSample(count, packed, [out](std::size_t i, unsigned s) { Store16(out, i, s); });
}

}  // namespace zembrak::CameraAPI::ImageProc
