#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zembrak::GenTL {

// Copies with stores that go past the cache, for a packet's payload on its way into a large frame
// buffer (BufferLease::WriteAt says when). Short copies and the unaligned ends use memcpy. The writing
// thread calls StreamingCopyFence before another thread may read what it wrote.
inline void StreamingCopy(uint8_t* destination, const uint8_t* source, std::size_t count) {
#if defined(__SSE2__)
    constexpr std::size_t kLine = 64;
    if (count >= 4 * kLine) {
        const std::size_t head =
            (kLine - (reinterpret_cast<uintptr_t>(destination) & (kLine - 1))) & (kLine - 1);
        std::memcpy(destination, source, head);
        destination += head;
        source += head;
        count -= head;
        for (; count >= kLine; count -= kLine, destination += kLine, source += kLine) {
            const auto* from = reinterpret_cast<const __m128i*>(source);
            auto* to = reinterpret_cast<__m128i*>(destination);
            const __m128i a = _mm_loadu_si128(from);
            const __m128i b = _mm_loadu_si128(from + 1);
            const __m128i c = _mm_loadu_si128(from + 2);
            const __m128i d = _mm_loadu_si128(from + 3);
            _mm_stream_si128(to, a);
            _mm_stream_si128(to + 1, b);
            _mm_stream_si128(to + 2, c);
            _mm_stream_si128(to + 3, d);
        }
    }
#endif
    std::memcpy(destination, source, count);
}

// Orders the streaming stores before the stores that follow (the delivery that publishes the buffer).
inline void StreamingCopyFence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace zembrak::GenTL
