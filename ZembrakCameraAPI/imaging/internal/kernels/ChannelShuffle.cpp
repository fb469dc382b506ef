/*
 * Rearranges the channels of 8-bit pixels, with a portable loop and a dispatcher that prefers
 * AVX2, then SSSE3, then that loop. The layout of each kind comes from SpecOf, which also gives
 * the pixel sizes used to check the spans. Callers choose how the output is stored beforehand,
 * normally from the size of the whole job, and pass that choice along with each piece.
 */
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffleSpec.h"
#include "platform/CacheSize.h"

namespace zembrak::CameraAPI::ImageProc {

namespace {

template <Shuffle Kind>
void ShuffleScalar(const uint8_t* s, uint8_t* d, std::size_t pixels) {
    // The kind is a template argument, so sizes and channel order are compile-time constants in
    // each loop.
    constexpr ShuffleSpec spec = SpecOf(Kind);
    for (std::size_t i = 0; i < pixels; ++i, s += spec.in, d += spec.out) {
        // Read the whole pixel first: in place, d and s are the same bytes.
        uint8_t v[4];
        for (int k = 0; k < spec.out; ++k) {
            // An order entry is a source byte index, and a negative one stands for a constant 255.
            // Swap3To4 turns 10, 20, 30 into 30, 20, 10, 255.
            v[k] = spec.order[k] < 0 ? uint8_t{255} : s[spec.order[k]];
        }
        for (int k = 0; k < spec.out; ++k) {
            d[k] = v[k];
        }
    }
}

}  // namespace

int ShuffleSourceBytes(Shuffle kind) {
    return SpecOf(kind).in;
}

int ShuffleTargetBytes(Shuffle kind) {
    return SpecOf(kind).out;
}

bool CPUHasSSSE3() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
#else
    return false;
#endif
}

ShuffleStores ShuffleStoresFor(std::size_t sourceBytes, std::size_t outputBytes) {
    // The cache sizes are looked up on the first call and kept.
    static const uint64_t lastLevel = platform::CacheSize::LastLevel();
    static const uint64_t secondLevel = platform::CacheSize::SecondLevel();
    const uint64_t bytes = uint64_t{sourceBytes} + outputBytes;
    // A total equal to a cache's size still counts as fitting. Expanding 256x256 grey pixels to
    // four channels totals 65536 + 262144 = 327680 bytes, which gives Plain with a 512 KiB second
    // level.
    if (bytes > lastLevel) {
        return ShuffleStores::Streamed;
    }
    return bytes > secondLevel ? ShuffleStores::FetchAhead : ShuffleStores::Plain;
}

namespace scalar {

void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels) {
    // Dividing the sizes avoids overflow in pixels times bytes; 10 source bytes hold three 3-byte
    // pixels.
    if (src.size() / ShuffleSourceBytes(kind) < pixels || dst.size() / ShuffleTargetBytes(kind) < pixels) {
        return;
    }
    switch (kind) {
        case Shuffle::Swap3:
            return ShuffleScalar<Shuffle::Swap3>(src.data(), dst.data(), pixels);
        case Shuffle::Swap4:
            return ShuffleScalar<Shuffle::Swap4>(src.data(), dst.data(), pixels);
        case Shuffle::Append4:
            return ShuffleScalar<Shuffle::Append4>(src.data(), dst.data(), pixels);
        case Shuffle::Swap3To4:
            return ShuffleScalar<Shuffle::Swap3To4>(src.data(), dst.data(), pixels);
        case Shuffle::Drop4:
            return ShuffleScalar<Shuffle::Drop4>(src.data(), dst.data(), pixels);
        case Shuffle::Swap4To3:
            return ShuffleScalar<Shuffle::Swap4To3>(src.data(), dst.data(), pixels);
        case Shuffle::Grey3:
            return ShuffleScalar<Shuffle::Grey3>(src.data(), dst.data(), pixels);
        case Shuffle::Grey4:
            return ShuffleScalar<Shuffle::Grey4>(src.data(), dst.data(), pixels);
    }
}

}  // namespace scalar

void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels,
                   [[maybe_unused]] ShuffleStores stores) {
#if defined(__SSE2__)
    // AVX2 is tried first because processors that have it also have SSSE3.
    if (CPUHasAVX2()) {
        return avx2::ShufflePixels(kind, src, dst, pixels, stores);
    }
    if (CPUHasSSSE3()) {
        return ssse3::ShufflePixels(kind, src, dst, pixels, stores);
    }
#endif
    // The choice of stores is dropped here, which leaves the resulting bytes the same.
    scalar::ShufflePixels(kind, src, dst, pixels);
}

}  // namespace zembrak::CameraAPI::ImageProc
