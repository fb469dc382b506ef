/*
 * Unpacks a stream of 12-bit samples, two to every three bytes, into 8-bit or 16-bit output. Both
 * public functions check the destination size, then pass ForEachSample a small writer that stores
 * each sample by its index. A destination that is too small is left untouched, while packed data
 * that ends early still yields every sample.
 */
#include "ZembrakCameraAPI/imaging/kernels/Unpack12p.h"

#include <algorithm>
#include <cstddef>

#include "ZembrakCameraAPI/imaging/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/kernels/BayerSite.h"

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
        // Bytes 0x12, 0x34, 0x56 give 0x412 here and 0x563 for the second sample.
        put(2 * k, static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1] & 0x0F) << 8));
        put(2 * k + 1, static_cast<unsigned>(b[1] >> 4) | (static_cast<unsigned>(b[2]) << 4));
    }
    // Bytes past the end of the buffer read as zero, so the slow loop can finish an odd count or a
    // short stream without reading outside it.
    auto byteAt = [&](std::size_t i) -> unsigned { return i < packed.size() ? p[i] : 0u; };
    for (std::size_t i = 2 * pairs; i < count; ++i) {
        const std::size_t base = 3 * (i / 2);
        const unsigned sample = (i % 2 == 0) ? byteAt(base) | ((byteAt(base + 1) & 0x0F) << 8)
                                             : (byteAt(base + 1) >> 4) | (byteAt(base + 2) << 4);
        put(i, sample);
    }
}

}  // namespace

void Unpack12pTo8(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> dst) {
    const std::size_t count = Plane8Bytes(width, height);
    if (dst.size() < count) {
        return;
    }
    uint8_t* out = dst.data();
    // Keeps the upper eight of the twelve bits: 0x412 becomes 0x41.
    ForEachSample(count, packed, [out](std::size_t i, unsigned s) { out[i] = static_cast<uint8_t>(s >> 4); });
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
