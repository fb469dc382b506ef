#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrak::CameraAPI::ImageProc {

// Demosaicing of Bayer planes into colour pixels.
//
// Sources: 8-bit planes of width x height bytes, or 16-bit little-endian planes of width x height
// samples (12-bit data in the low bits), or the packed 12-bit stream. Destinations: 3 or 4 bytes per pixel
// (8-bit; the fourth byte is 255) or three 16-bit samples per pixel, in B, G, R order or R, G, B order
// when `redFirst` is set. `phase` names the colour at row 0, column 0: 0 BG, 1 RG, 2 GB, 3 GR.
//
// Each kernel computes the pixels away from the edges with its own formula and then recomputes a band
// along the edges (rows above kTopBand8/kTopBand16, the last kBottomBand rows, the first kLeftBand and
// the last kRightBand columns) with a gradient-corrected filter normalised over the taps inside the image.
// The kernels write every destination pixel. A source or destination span shorter than the geometry
// needs makes a kernel return without writing anything; the caller sizes the buffers.
inline constexpr int kTopBand8 = 3;
inline constexpr int kTopBand16 = 2;
inline constexpr int kBottomBand = 4;
inline constexpr int kLeftBand = 16;
inline constexpr int kRightBand = 4;

// Byte counts of the planes the kernels read and write.
std::size_t Plane8Bytes(int width, int height);
std::size_t Plane16Bytes(int width, int height);
std::size_t Packed12Bytes(int width, int height);  // rounded down, as the image buffers are sized
std::size_t Colour8Bytes(int width, int height, bool alpha);
std::size_t Colour16Bytes(int width, int height);

void DebayerBilinearPacked8(int width, int height, std::span<const uint8_t> packed, int phase,
                            std::span<uint8_t> dst, bool alpha, bool redFirst);
void DebayerBilinear16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                       bool redFirst);
void DebayerBilinearPacked16(int width, int height, std::span<const uint8_t> packed, int phase,
                             std::span<uint8_t> dst, bool redFirst);
void DebayerHQLinear16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                       bool redFirst);
// 12-bit samples scaled to 8 bits (wrapping above 4111), then HQ-linear without alpha.
void DebayerScaled12To8(int width, int height, std::span<const uint8_t> src, int phase,
                        std::span<uint8_t> dst, bool redFirst);

// Its first step: byte i = the low 8 bits of (sample i x 255/4095), for the first `count` samples.
void Scale12To8(std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t count);

// The edge band alone; the demosaic kernels call these last.
void DebayerBorder8(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                    bool alpha, bool redFirst);
void DebayerBorder16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                     bool redFirst);

// The kernels for the rows [y0, y1) of the image alone: every pixel of those rows gets the bytes the
// whole-image call gives it, and nothing outside them is written, so threads may compute disjoint row
// ranges of one image at the same time. The 8-bit kernels come here in both forms; these pick the fastest
// build this processor runs.
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic8Entries.inc"
void DebayerBilinear16Rows(int width, int height, std::span<const uint8_t> src, int phase,
                           std::span<uint8_t> dst, bool redFirst, int y0, int y1);
void DebayerHQLinear16Rows(int width, int height, std::span<const uint8_t> src, int phase,
                           std::span<uint8_t> dst, bool redFirst, int y0, int y1);

// The portable versions of the vectorised kernels: always built, the reference for the SIMD code and the
// fallback where it is not available.
namespace scalar {
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic8Entries.inc"
}  // namespace scalar

#if defined(__SSE2__)
namespace sse2 {
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic8Entries.inc"
}  // namespace sse2

// The same loops built for AVX2 processors; callers check CPUHasAVX2() first.
namespace avx2 {
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic8Entries.inc"
}  // namespace avx2
#endif

// Whether this processor runs the AVX2 builds of the vector kernels (checked once).
bool CPUHasAVX2();

}  // namespace zembrak::CameraAPI::ImageProc
