#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrak::CameraAPI::ImageProc {

// NV12 (a Y plane followed by an interleaved U/V plane at half resolution, both with a row stride of
// `width` bytes) to 8-bit R, G, B (, 255) pixels.
//
// Whole groups of 32 columns in whole pairs of rows use a 16-bit fixed-point formula; the remaining
// columns, the last row of an odd height and images narrower than 32 columns use a double-precision
// formula. The two differ slightly, and which pixel takes which is part of the result.
//
// `uv` may be shorter than ceil(height / 2) rows (an odd height rounds the image buffer down): a pixel
// whose U/V pair is missing takes the pair of the same columns in the last chroma row that holds it, else
// the last bytes there are; an empty chroma plane reads as neutral 128.
inline constexpr int kNV12GroupColumns = 32;

void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst);
void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst);

namespace scalar {
void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst);
void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst);
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst);
void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst);
}  // namespace sse2

namespace avx2 {
void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst);
void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst);
}  // namespace avx2
#endif

// Helpers shared by the scalar and vector versions.
namespace nv12 {
// One pixel by the double-precision formula.
void ConvertPixelExact(unsigned y, unsigned u, unsigned v, uint8_t* out, bool alpha);
// One pixel by the grouped fixed-point formula.
void ConvertPixelGrouped(unsigned y, unsigned u, unsigned v, uint8_t* out, bool alpha);
// The pixels outside the grouped region, by the exact formula.
void ConvertRemainder(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst, bool alpha);
// Whether the spans hold what the geometry needs (Y plane and destination; the chroma plane may be short).
bool BuffersFit(int width, int height, std::span<const uint8_t> y, std::span<uint8_t> dst, bool alpha);
}  // namespace nv12

}  // namespace zembrak::CameraAPI::ImageProc
