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

// Rearranges `pixels` pixels from `src` into `dst`. When both formats have the same size, `dst` may be
// `src` itself. Spans shorter than the pixel count needs make it return without writing anything.
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels);

// The portable version: the reference for the vector code and the fallback without SSSE3.
namespace scalar {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels);
}  // namespace scalar

#if defined(__SSE2__)
// Byte shuffles over 16-byte vectors; callers check CPUHasSSSE3() first.
namespace ssse3 {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels);
}  // namespace ssse3
// The same over 32-byte vectors; callers check CPUHasAVX2() first.
namespace avx2 {
void ShufflePixels(Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels);
}  // namespace avx2
#endif

// Whether this processor has SSSE3 (checked once).
bool CPUHasSSSE3();

}  // namespace zembrak::CameraAPI::ImageProc
