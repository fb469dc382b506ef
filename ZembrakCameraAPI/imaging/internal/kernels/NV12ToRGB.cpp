/*
 * Converts NV12 images to RGB or RGBA and, at the public entry points, chooses the version that
 * runs. The scalar path checks buffer sizes, converts the grouped region row by row, then fills in
 * the remainder. Those two passes cover separate pixels, so neither overwrites the other. Both use
 * one row loop, which looks up chroma for each pixel and passes it to one of two pixel formulas.
 */
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"

#include <algorithm>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"

namespace zembrak::CameraAPI::ImageProc {

namespace {

struct Chroma {
    unsigned u;
    unsigned v;
};

Chroma ChromaAt(int width, std::span<const uint8_t> uv, int x, int y) {
    if (uv.empty()) {
        return {128, 128};
    }
    // Halving both coordinates gives each 2x2 block of pixels the same pair.
    std::size_t o = static_cast<std::size_t>(y / 2) * width + 2 * static_cast<std::size_t>(x / 2);
    if (o + 1 >= uv.size()) {
        const std::size_t w = static_cast<std::size_t>(width);
        // Rounds the missing bytes up to whole rows; the o / w cap keeps the unsigned subtraction
        // from wrapping. With width 4, four chroma bytes and pixel (2, 2), o is 6, (6 + 2 - 4 + 3)
        // / 4 steps back one row, and o becomes 2.
        const std::size_t rowsBack = std::min((o + 2 - uv.size() + w - 1) / w, o / w);
        o -= rowsBack * w;
    }
    // Still needed when the plane is shorter than one row and stepping back cannot help. The empty
    // case has already returned, so size() - 1 cannot wrap.
    const std::size_t last = uv.size() - 1;
    return {uv[std::min(o, last)], uv[std::min(o + 1, last)]};
}

unsigned Saturate(int v) {
    return static_cast<unsigned>(std::clamp(v, 0, 255));
}

template <bool Grouped>
void ConvertPixelsOfRow(int width, int y, int x0, int x1, std::span<const uint8_t> luma,
                        std::span<const uint8_t> uv, uint8_t* out, bool alpha) {
    const int bytes = ColourBytes(alpha);
    const uint8_t* row = luma.data() + static_cast<std::size_t>(y) * width;
    for (int x = x0; x < x1; ++x) {
        const Chroma c = ChromaAt(width, uv, x, y);
        uint8_t* px = out + (static_cast<std::size_t>(y) * width + x) * bytes;
        if constexpr (Grouped) {
            nv12::ConvertPixelGrouped(row[x], c.u, c.v, px, alpha);
        } else {
            nv12::ConvertPixelExact(row[x], c.u, c.v, px, alpha);
        }
    }
}

void ConvertScalar(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                   std::span<uint8_t> dst, bool alpha) {
    // On a failed check dst is left untouched, and the caller gets no signal.
    if (!nv12::BuffersFit(width, height, y, dst, alpha)) {
        return;
    }
    const int groupedColumns = kNV12GroupColumns * (width / kNV12GroupColumns);
    const int groupedRows = 2 * (height / 2);
    for (int row = 0; row < groupedRows; ++row) {
        ConvertPixelsOfRow<true>(width, row, 0, groupedColumns, y, uv, dst.data(), alpha);
    }
    nv12::ConvertRemainder(width, height, y, uv, dst, alpha);
}

}  // namespace

namespace nv12 {

void ConvertPixelExact(unsigned y, unsigned u, unsigned v, uint8_t* out, bool alpha) {
    const double luma = y;
    const double up = static_cast<int>(u) - 128;
    const double vp = static_cast<int>(v) - 128;
    const double r = luma + 1.370705 * vp;
    const double g = luma - 0.698001 * vp - 0.337633 * up;
    const double b = luma + 1.732446 * up;
    // The cast drops the fraction before clamping: y 100, u 128, v 228 gives red 237.07, stored as
    // 237.
    out[0] = static_cast<uint8_t>(Saturate(static_cast<int>(r)));
    out[1] = static_cast<uint8_t>(Saturate(static_cast<int>(g)));
    out[2] = static_cast<uint8_t>(Saturate(static_cast<int>(b)));
    if (alpha) {
        out[3] = 255;
    }
}

void ConvertPixelGrouped(unsigned y, unsigned u, unsigned v, uint8_t* out, bool alpha) {
    const int luma = static_cast<int>(y);
    const int up = static_cast<int>(u) - 128;
    const int vp = static_cast<int>(v) - 128;
    // The right shift rounds negative products down, not toward zero: vp = -1 gives -90 >> 6 = -2.
    // For y 100, u 128, v 228 red is 100 + 140 = 240, where the exact formula gives 237.
    out[0] = static_cast<uint8_t>(Saturate(luma + ((90 * vp) >> 6)));
    out[1] = static_cast<uint8_t>(Saturate(luma - ((91 * vp + 44 * up) >> 7)));
    out[2] = static_cast<uint8_t>(Saturate(luma + ((113 * up) >> 6)));
    if (alpha) {
        out[3] = 255;
    }
}

void ConvertRemainder(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst, bool alpha) {
    const int groupedColumns = kNV12GroupColumns * (width / kNV12GroupColumns);
    const int groupedRows = 2 * (height / 2);
    for (int row = 0; row < height; ++row) {
        // With width 70 and height 5, rows 0 to 3 start at column 64 and row 4 starts at 0. Buffer
        // sizes are not checked here, so callers run BuffersFit first.
        const int x0 = row < groupedRows ? groupedColumns : 0;
        ConvertPixelsOfRow<false>(width, row, x0, width, y, uv, dst.data(), alpha);
    }
}

bool BuffersFit(int width, int height, std::span<const uint8_t> y, std::span<uint8_t> dst, bool alpha) {
    return width > 0 && height > 0 && y.size() >= Plane8Bytes(width, height) &&
           dst.size() >= Colour8Bytes(width, height, alpha);
}

}  // namespace nv12

namespace scalar {

void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst) {
    ConvertScalar(width, height, y, uv, dst, false);
}

void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst) {
    ConvertScalar(width, height, y, uv, dst, true);
}

}  // namespace scalar

// With SSE2 compiled in, the CPU is queried on each call to pick AVX2 or SSE2; otherwise the
// scalar version runs.
void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst) {
#if defined(__SSE2__)
    (CPUHasAVX2() ? avx2::ConvertNV12ToRGB : sse2::ConvertNV12ToRGB)(width, height, y, uv, dst);
#else
    scalar::ConvertNV12ToRGB(width, height, y, uv, dst);
#endif
}

void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst) {
#if defined(__SSE2__)
    (CPUHasAVX2() ? avx2::ConvertNV12ToRGBA : sse2::ConvertNV12ToRGBA)(width, height, y, uv, dst);
#else
    scalar::ConvertNV12ToRGBA(width, height, y, uv, dst);
#endif
}

}  // namespace zembrak::CameraAPI::ImageProc
