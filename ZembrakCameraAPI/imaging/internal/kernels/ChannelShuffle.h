#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrak::CameraAPI::ImageProc {

// Rearrangements of 8-bit pixels: channel reorders between RGB8, BGR8, RGBa8 and BGRa8, alpha added (as
// 255) or dropped, and grey bytes spread over three or four channels.
enum class Shuffle : uint8_t {
    Swap3,     // 3 -> 3 bytes, first and third exchanged (RGB8 <-> BGR8)
    Swap4,     // 4 -> 4, first and third exchanged, alpha kept (RGBa8 <-> BGRa8)
    Append4,   // 3 -> 4, same order, alpha 255 (RGB8 -> RGBa8, BGR8 -> BGRa8)
    Swap3To4,  // 3 -> 4, first and third exchanged, alpha 255 (RGB8 -> BGRa8, BGR8 -> RGBa8)
    Drop4,     // 4 -> 3, same order (RGBa8 -> RGB8, BGRa8 -> BGR8)
    Swap4To3,  // 4 -> 3, first and third exchanged (RGBa8 -> BGR8, BGRa8 -> RGB8)
    Grey3,     // 1 -> 3, v -> v, v, v
    Grey4,     // 1 -> 4, v -> v, v, v, 255
};

int ShuffleSourceBytes(Shuffle kind);
int ShuffleTargetBytes(Shuffle kind);

// How the vector rearrangements write their output; every way gives the same bytes. A store to a line that
// is in no nearby cache waits until the line has been read in, and the stores behind it wait too.
enum class ShuffleStores : uint8_t {
    // Ordinary stores: the processor's own prefetchers bring the output's lines in.
    Plain,
    // Ordinary stores, each step asking for the output's lines 2 KiB further on first, so that they are
    // at hand by the time their step comes.
    FetchAhead,
    // Streaming stores, which write whole lines to memory without reading them and without keeping them in
    // the caches: for outputs that would leave the caches before anyone reads them anyway.
    Streamed,
};

// The stores for a rearrangement whose whole source and output (all its pieces together) take these many
// bytes, on the processor at hand (its caches as the kernel describes them):
// - When the two do not fit in the last-level cache together, the output is streamed: by the end of the
//   conversion its first lines would have been pushed out by its last, and asking for them ahead only adds
//   reads from memory to a conversion bound by memory (on a Zen 3 EPYC it cost 20 to 40% at 4096x3000,
//   where streaming takes 0.6 to 0.9 times as long as ordinary stores).
// - When they fit in the last-level cache but not in the level-2 cache, the output's lines are asked for
//   ahead: measured to pay on a Skylake-SP Xeon and on a Zen 3 EPYC alike (up to half the time of ordinary
//   stores).
// - When they fit in the level-2 cache, the lines are at hand already and ordinary stores go fastest (asking
//   for them ahead cost the grey expansions of 256x256 pixels half again as long on the EPYC).
ShuffleStores ShuffleStoresFor(std::size_t sourceBytes, std::size_t outputBytes);

// Rearranges `pixels` pixels from `src` into `dst`. When both formats have the same size, `dst` may be
// `src` itself. Spans shorter than the pixel count needs make it return without writing anything.
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels,
                   ShuffleStores stores);

// The portable version: the reference for the vector code and the fallback without SSSE3.
namespace scalar {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels);
}  // namespace scalar

#if defined(__SSE2__)
// Byte shuffles over 16-byte vectors; callers check CPUHasSSSE3() first.
namespace ssse3 {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels,
                   ShuffleStores stores);
}  // namespace ssse3
// The same over 32-byte vectors; callers check CPUHasAVX2() first.
namespace avx2 {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels,
                   ShuffleStores stores);
}  // namespace avx2
#endif

// Whether this processor has SSSE3 (checked once).
bool CPUHasSSSE3();

}  // namespace zembrak::CameraAPI::ImageProc
