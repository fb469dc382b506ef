/*
 * Turns Bayer planes, in which each pixel holds one colour sample, into pixels with three colours.
 * The row kernels written out here check that both buffers fit the geometry, fill the interior
 * with a bilinear or gradient-corrected formula, and then fill the edge band with a filter that
 * leaves out taps beyond the image. Interior and band do not overlap and together cover the
 * requested rows. Packed or scaled input is first converted into a temporary plane and then takes
 * the same route. The 8-bit row entry points pick a vector build at run time, or the scalar one
 * where SSE2 is not compiled in.
 */
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"

#include <algorithm>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

namespace zembrak::CameraAPI::ImageProc {

namespace {

// One filter coefficient: an offset from the pixel being computed and a signed whole weight.
// Filter adds the weighted samples as integers and divides once at the end.
struct Tap {
    int dx;
    int dy;
    int weight;
};

// Gradient-corrected (Malvar-He-Cutler) 5x5 filters, listed by their non-zero taps.
// Green at a red or blue site; weights sum to 8.
constexpr Tap kGreenAtRedBlue[] = {{0, -2, -1}, {0, -1, 2}, {-2, 0, -1}, {-1, 0, 2}, {0, 0, 4},
                                   {1, 0, 2},   {2, 0, -1}, {0, 1, 2},   {0, 2, -1}};
// Red at a blue site, blue at a red site; weights sum to 16.
constexpr Tap kDiagonal[] = {{0, -2, -3}, {-1, -1, 4}, {1, -1, 4}, {-2, 0, -3}, {0, 0, 12},
                             {2, 0, -3},  {-1, 1, 4},  {1, 1, 4},  {0, 2, -3}};
// At a green site, the colour of its left and right neighbours; weights sum to 16.
constexpr Tap kHorizontal[] = {{0, -2, 1}, {-1, -1, -2}, {1, -1, -2}, {-2, 0, -2}, {-1, 0, 8}, {0, 0, 10},
                               {1, 0, 8},  {2, 0, -2},   {-1, 1, -2}, {1, 1, -2},  {0, 2, 1}};
// At a green site, the colour of its upper and lower neighbours; weights sum to 16.
constexpr Tap kVertical[] = {{0, -2, -2}, {-1, -1, -2}, {0, -1, 8}, {1, -1, -2}, {-2, 0, 1}, {0, 0, 10},
                             {2, 0, 1},   {-1, 1, -2},  {0, 1, 8},  {1, 1, -2},  {0, 2, -2}};

// A view of one byte per sample without padding between rows. It owns nothing and checks no
// bounds, so callers must keep x and y inside the image. The cast widens y first; the product
// would otherwise be computed in int.
struct Plane8 {
    const uint8_t* p;
    int width;
    int At(int x, int y) const { return p[static_cast<std::size_t>(y) * width + x]; }
};

// The index counts samples, not bytes, and Load16 doubles it. On a plane 640 wide, sample (2, 1)
// has index 642 and starts at byte 1284.
struct Plane16 {
    const uint8_t* p;
    int width;
    int At(int x, int y) const {
        return static_cast<int>(Load16(p, static_cast<std::size_t>(y) * width + x));
    }
};

// max(0, S) / W over the taps inside the image, limited to `maxValue`.
template <typename Plane, std::size_t N>
int Filter(const Plane& src, int width, int height, int x, int y, const Tap (&taps)[N], int maxValue) {
    int sum = 0;
    int weights = 0;
    // With two pixels of margin on every side the whole 5x5 pattern lies inside, so no tap needs a
    // test and the weights reach their full 8 or 16. Band pixels take this path too, for example
    // column 10 in a middle row of a wide image.
    if (x >= 2 && x < width - 2 && y >= 2 && y < height - 2) {
        for (const Tap& t : taps) {
            sum += t.weight * src.At(x + t.dx, y + t.dy);
            weights += t.weight;
        }
    } else {
        for (const Tap& t : taps) {
            const int tx = x + t.dx;
            const int ty = y + t.dy;
            // A tap outside the image drops out of both the sum and the divisor, which keeps flat
            // areas flat. At the corner (0, 0) kDiagonal keeps 12 - 3 - 3 + 4 = 10, so a plane of
            // 100s gives 1000 / 10 = 100.
            if (tx < 0 || tx >= width || ty < 0 || ty >= height) {
                continue;
            }
            sum += t.weight * src.At(tx, ty);
            weights += t.weight;
        }
    }
    // Negative weights can pull the sum below zero or push it past the sample range near a sharp
    // edge. The lower limit is applied to the sum, the upper one to the quotient, because only the
    // quotient is on the sample scale.
    return std::min(std::max(sum, 0) / weights, maxValue);
}

// Values are kept by colour here; StorePixel8 and StorePixel16 settle the byte order.
struct RGB {
    unsigned r;
    unsigned g;
    unsigned b;
};

// Computes one pixel of the edge band. Its own sample passes through as it is, and the two missing
// colours come from Filter with the tap table that suits the site.
template <typename Plane>
RGB BandPixel(const Plane& src, int width, int height, int phase, int x, int y, int maxValue) {
    const auto c = static_cast<unsigned>(src.At(x, y));
    // Taking the table by reference keeps its array type, from which Filter deduces the number of
    // taps.
    auto f = [&](const auto& taps) {
        return static_cast<unsigned>(Filter(src, width, height, x, y, taps, maxValue));
    };
    switch (SiteAt(phase, x, y)) {
        case BayerSite::Red:
            return {c, f(kGreenAtRedBlue), f(kDiagonal)};
        case BayerSite::Blue:
            return {f(kDiagonal), f(kGreenAtRedBlue), c};
        // On a red row the samples left and right are red and those above and below are blue, so
        // red takes the horizontal taps and blue the vertical ones. The return after the switch is
        // the mirror case.
        case BayerSite::GreenOnRedRow:
            return {f(kHorizontal), c, f(kVertical)};
        case BayerSite::GreenOnBlueRow:
            break;
    }
    return {f(kVertical), c, f(kHorizontal)};
}

// Calls fn(x, y) for every pixel of the edge band in rows [y0, y1).
template <typename Fn>
void ForEachBandPixel(int width, int height, int topBand, int y0, int y1, Fn&& fn) {
    // Both limits adapt to narrow images so that no column is missed or visited twice. At width 18
    // the left part takes columns 0 to 15 and the right part 16 and 17, where width - kRightBand
    // alone would start at 14.
    const int leftEnd = std::min(kLeftBand, width);
    const int rightStart = std::max(leftEnd, width - kRightBand);
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
        if (y < topBand || y >= height - kBottomBand) {
            for (int x = 0; x < width; ++x) {
                fn(x, y);
            }
            continue;
        }
        for (int x = 0; x < leftEnd; ++x) {
            fn(x, y);
        }
        for (int x = rightStart; x < width; ++x) {
            fn(x, y);
        }
    }
}

// The signs are tested as well as the sizes because Plane8Bytes counts a negative side as 0, which
// a span of any length would satisfy. A 640x480 image without alpha needs 307200 source and 921600
// destination bytes.
bool Fits8(int width, int height, std::span<const uint8_t> src, std::span<uint8_t> dst, bool alpha) {
    return width > 0 && height > 0 && src.size() >= Plane8Bytes(width, height) &&
           dst.size() >= Colour8Bytes(width, height, alpha);
}

bool Fits16(int width, int height, std::span<const uint8_t> src, std::span<uint8_t> dst) {
    return width > 0 && height > 0 && src.size() >= Plane16Bytes(width, height) &&
           dst.size() >= Colour16Bytes(width, height);
}

// Calls fn(x, y, site) for each pixel of the interior (everything outside the edge band) in rows [y0, y1).
template <typename Fn>
void ForEachInteriorPixel(int width, int height, int topBand, int phase, int y0, int y1, Fn&& fn) {
    // The margins are at least the two pixels the 5x5 formulas reach, so kernels can read
    // neighbours without bounds tests. For 640x480 and a top band of 3 this visits rows 3 to 475
    // and columns 16 to 635. An image at most 20 wide has no interior and is left to the band.
    for (int y = std::max(y0, topBand); y < std::min(y1, height - kBottomBand); ++y) {
        for (int x = kLeftBand; x < width - kRightBand; ++x) {
            fn(x, y, SiteAt(phase, x, y));
        }
    }
}

// Sorts three values into their channels, so a kernel needs just two cases: red or blue sites, and
// green sites.
RGB Assign(BayerSite site, unsigned own, unsigned first, unsigned second) {
    // For red and blue sites `first` is green and `second` the opposite colour; for green sites `first`
    // is the colour beside the pixel and `second` the colour above and below it.
    switch (site) {
        case BayerSite::Red:
            return {own, first, second};
        case BayerSite::Blue:
            return {second, first, own};
        case BayerSite::GreenOnRedRow:
            return {first, own, second};
        case BayerSite::GreenOnBlueRow:
            break;
    }
    return {second, own, first};
}

bool IsRedOrBlue(BayerSite site) {
    return !IsGreen(site);
}

// Bilinear interpolation: averages of the nearest samples of each colour, rounded down.
template <typename Plane>
RGB BilinearPixel(const Plane& s, int x, int y, BayerSite site) {
    const auto c = static_cast<unsigned>(s.At(x, y));
    if (IsRedOrBlue(site)) {
        // The samples are added before the shift, so rounding happens once: 10, 11, 11 and 11 give
        // 43 >> 2 = 10.
        const auto cross =
            static_cast<unsigned>(s.At(x, y - 1) + s.At(x, y + 1) + s.At(x - 1, y) + s.At(x + 1, y));
        const auto diag = static_cast<unsigned>(s.At(x - 1, y - 1) + s.At(x + 1, y - 1) + s.At(x - 1, y + 1) +
                                                s.At(x + 1, y + 1));
        return Assign(site, c, cross >> 2, diag >> 2);
    }
    // The direct neighbours of a green pixel hold two colours, one per axis, so each average rests
    // on two samples.
    const auto beside = static_cast<unsigned>(s.At(x - 1, y) + s.At(x + 1, y));
    const auto above = static_cast<unsigned>(s.At(x, y - 1) + s.At(x, y + 1));
    return Assign(site, c, beside >> 1, above >> 1);
}

// The 5x5 neighbourhood the gradient-corrected formulas read.
struct Neighbours {
    // Rows count downwards, so n is the sample above and s the one below; names with a 2 lie two
    // steps away. The corners are kept as one sum in diag, not an average, because the formulas
    // that use them give all four the same weight.
    int c, n, s, e, w, n2, s2, e2, w2, diag;
};

template <typename Plane>
Neighbours NeighboursOf(const Plane& p, int x, int y) {
    // Listed in field order. The HQ kernels unpack the result by position, so reordering the
    // fields means changing this list and those bindings together.
    return {
        p.At(x, y),     p.At(x, y - 1),
        p.At(x, y + 1), p.At(x + 1, y),
        p.At(x - 1, y), p.At(x, y - 2),
        p.At(x, y + 2), p.At(x + 2, y),
        p.At(x - 2, y), p.At(x - 1, y - 1) + p.At(x + 1, y - 1) + p.At(x - 1, y + 1) + p.At(x + 1, y + 1)};
}

}  // namespace

bool CPUHasAVX2() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        // Needed when the first call comes from a static constructor, which may run before the
        // runtime has filled in the processor data that the next line reads.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

// A negative side counts as 0, and both factors are widened before the multiplication, so the
// product is not bound to the range of int.
std::size_t Plane8Bytes(int width, int height) {
    return static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
}
std::size_t Plane16Bytes(int width, int height) {
    return 2 * Plane8Bytes(width, height);
}
// Two samples share three bytes. Multiplying first keeps the loss below one byte: 3x3 pixels give
// 27 / 2 = 13.
std::size_t Packed12Bytes(int width, int height) {
    return Plane8Bytes(width, height) * 3 / 2;
}
std::size_t Colour8Bytes(int width, int height, bool alpha) {
    return static_cast<std::size_t>(ColourBytes(alpha)) * Plane8Bytes(width, height);
}
std::size_t Colour16Bytes(int width, int height) {
    return 6 * Plane8Bytes(width, height);
}

namespace {

// The band of rows [y0, y1); the callers check the buffers.
void Border8Rows(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                 bool alpha, bool redFirst, int y0, int y1) {
    const Plane8 plane{src.data(), width};
    const int bytes = ColourBytes(alpha);
    // BandPixel reads the source plane and never dst, so the band does not depend on interior
    // pixels already written or on rows another thread is computing.
    ForEachBandPixel(width, height, kTopBand8, y0, y1, [&](int x, int y) {
        const RGB p = BandPixel(plane, width, height, phase, x, y, 255);
        StorePixel8(dst.data() + (static_cast<std::size_t>(y) * width + x) * bytes, p.r, p.g, p.b, alpha,
                    redFirst);
    });
}

void Border16Rows(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                  bool redFirst, int y0, int y1) {
    const Plane16 plane{src.data(), width};
    ForEachBandPixel(width, height, kTopBand16, y0, y1, [&](int x, int y) {
        // The filtered colours are limited to 4095, the largest 12-bit value.
        const RGB p = BandPixel(plane, width, height, phase, x, y, 4095);
        StorePixel16(dst.data(), static_cast<std::size_t>(y) * width + x, p.r, p.g, p.b, redFirst);
    });
}

}  // namespace

void DebayerBorder8(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                    bool alpha, bool redFirst) {
    if (Fits8(width, height, src, dst, alpha)) {
        Border8Rows(width, height, src, phase, dst, alpha, redFirst, 0, height);
    }
}

void DebayerBorder16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                     bool redFirst) {
    if (Fits16(width, height, src, dst)) {
        Border16Rows(width, height, src, phase, dst, redFirst, 0, height);
    }
}

namespace scalar {

void DebayerBilinear8Rows(int width, int height, std::span<const uint8_t> src, int phase,
                          std::span<uint8_t> dst, bool alpha, bool redFirst, int y0, int y1) {
    // The test covers the whole image even when few rows are wanted, because src and dst both
    // start at row 0 and pixels are addressed by their full-image row.
    if (!Fits8(width, height, src, dst, alpha)) {
        return;
    }
    const Plane8 s{src.data(), width};
    const int bytes = ColourBytes(alpha);
    ForEachInteriorPixel(width, height, kTopBand8, phase, y0, y1, [&](int x, int y, BayerSite site) {
        const RGB p = BilinearPixel(s, x, y, site);
        StorePixel8(dst.data() + (static_cast<std::size_t>(y) * width + x) * bytes, p.r, p.g, p.b, alpha,
                    redFirst);
    });
    // Takes the same row range to fill what the interior loop left out. Its filter may read two
    // source rows past the range, for [0, 240) down to row 241, so src must hold the neighbouring
    // rows too.
    Border8Rows(width, height, src, phase, dst, alpha, redFirst, y0, y1);
}

void DebayerHQLinear8Rows(int width, int height, std::span<const uint8_t> src, int phase,
                          std::span<uint8_t> dst, bool alpha, bool redFirst, int y0, int y1) {
    if (!Fits8(width, height, src, dst, alpha)) {
        return;
    }
    const Plane8 s{src.data(), width};
    const int bytes = ColourBytes(alpha);
    // Negative sums become 0 before the shift and overshoot is cut after it: 2100 >> 3 = 262
    // becomes 255.
    auto limit = [](int v, int shift) {
        return static_cast<unsigned>(std::min(std::max(v, 0) >> shift, 255));
    };
    ForEachInteriorPixel(width, height, kTopBand8, phase, y0, y1, [&](int x, int y, BayerSite site) {
        // Bound by position; the field s is called so here because s is already the plane.
        const auto [c, n, so, e, w, n2, s2, e2, w2, diag] = NeighboursOf(s, x, y);
        RGB p;
        if (IsRedOrBlue(site)) {
            const int axis2 = n2 + s2 + e2 + w2;
            // The weights of kGreenAtRedBlue, total 8. With c = 100, direct neighbours of 80 and
            // outer samples of 90 this is (400 + 640 - 360) >> 3 = 85: the neighbours' average,
            // raised because c is brighter than its own colour around it.
            const unsigned green = limit(4 * c + 2 * (n + so + e + w) - axis2, 3);
            // These are kDiagonal's weights halved, and 3 * axis2 / 2 rounds down before the
            // subtraction. For c = 2, diag = 0 and axis2 = 3 the result is (12 - 4) >> 3 = 1,
            // while dividing the full weights by 16 would give 15 / 16 = 0.
            const unsigned other = limit(6 * c + 2 * diag - 3 * axis2 / 2, 3);
            p = Assign(site, static_cast<unsigned>(c), green, other);
        } else {
            // Total weight 16. Samples two steps away count -2 along the axis being interpolated
            // and +1 across it, so the two formulas differ only in swapped axes.
            const unsigned beside = limit(10 * c + 8 * (e + w) + (n2 + s2) - 2 * (e2 + w2) - 2 * diag, 4);
            const unsigned above = limit(10 * c + 8 * (n + so) + (e2 + w2) - 2 * (n2 + s2) - 2 * diag, 4);
            p = Assign(site, static_cast<unsigned>(c), beside, above);
        }
        StorePixel8(dst.data() + (static_cast<std::size_t>(y) * width + x) * bytes, p.r, p.g, p.b, alpha,
                    redFirst);
    });
    Border8Rows(width, height, src, phase, dst, alpha, redFirst, y0, y1);
}

}  // namespace scalar

// Chooses between the vector builds on each call from the cached processor check. The avx2 build
// must not be entered without that check, since its instructions would fault on older processors.
void DebayerBilinear8Rows(int width, int height, std::span<const uint8_t> src, int phase,
                          std::span<uint8_t> dst, bool alpha, bool redFirst, int y0, int y1) {
#if defined(__SSE2__)
    (CPUHasAVX2() ? avx2::DebayerBilinear8Rows : sse2::DebayerBilinear8Rows)(width, height, src, phase, dst,
                                                                             alpha, redFirst, y0, y1);
#else
    scalar::DebayerBilinear8Rows(width, height, src, phase, dst, alpha, redFirst, y0, y1);
#endif
}

void DebayerHQLinear8Rows(int width, int height, std::span<const uint8_t> src, int phase,
                          std::span<uint8_t> dst, bool alpha, bool redFirst, int y0, int y1) {
#if defined(__SSE2__)
    (CPUHasAVX2() ? avx2::DebayerHQLinear8Rows : sse2::DebayerHQLinear8Rows)(width, height, src, phase, dst,
                                                                             alpha, redFirst, y0, y1);
#else
    scalar::DebayerHQLinear8Rows(width, height, src, phase, dst, alpha, redFirst, y0, y1);
#endif
}

void DebayerBilinearPacked8(int width, int height, std::span<const uint8_t> packed, int phase,
                            std::span<uint8_t> dst, bool alpha, bool redFirst) {
    if (width <= 0 || height <= 0) {
        return;
    }
    // Unpacking to one byte per sample first lets the ordinary 8-bit kernel address neighbours by
    // row and column.
    std::vector<uint8_t> plane(Plane8Bytes(width, height));
    Unpack12pTo8(width, height, packed, plane);
    DebayerBilinear8(width, height, plane, phase, dst, alpha, redFirst);
}

void DebayerBilinear16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                       bool redFirst) {
    DebayerBilinear16Rows(width, height, src, phase, dst, redFirst, 0, height);
}

void DebayerBilinear16Rows(int width, int height, std::span<const uint8_t> src, int phase,
                           std::span<uint8_t> dst, bool redFirst, int y0, int y1) {
    if (!Fits16(width, height, src, dst)) {
        return;
    }
    const Plane16 s{src.data(), width};
    ForEachInteriorPixel(width, height, kTopBand16, phase, y0, y1, [&](int x, int y, BayerSite site) {
        const RGB p = BilinearPixel(s, x, y, site);
        // Averages of 12-bit samples cannot pass 4095; the limit matters when the 16-bit words
        // hold larger values, and it applies to the pixel's own sample too.
        StorePixel16(dst.data(), static_cast<std::size_t>(y) * width + x, std::min(p.r, 4095u),
                     std::min(p.g, 4095u), std::min(p.b, 4095u), redFirst);
    });
    Border16Rows(width, height, src, phase, dst, redFirst, y0, y1);
}

void DebayerBilinearPacked16(int width, int height, std::span<const uint8_t> packed, int phase,
                             std::span<uint8_t> dst, bool redFirst) {
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<uint8_t> plane(Plane16Bytes(width, height));
    Unpack12pTo16(width, height, packed, plane);
    DebayerBilinear16(width, height, plane, phase, dst, redFirst);
}

void DebayerHQLinear16(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                       bool redFirst) {
    DebayerHQLinear16Rows(width, height, src, phase, dst, redFirst, 0, height);
}

void DebayerHQLinear16Rows(int width, int height, std::span<const uint8_t> src, int phase,
                           std::span<uint8_t> dst, bool redFirst, int y0, int y1) {
    if (!Fits16(width, height, src, dst)) {
        return;
    }
    const Plane16 s{src.data(), width};
    // Integer division truncates toward zero here, unlike the 8-bit kernel's clamp-then-shift; the two
    // halvings below are part of the results.
    auto limit = [](int v) { return static_cast<unsigned>(std::clamp(v, 0, 4095)); };
    ForEachInteriorPixel(width, height, kTopBand16, phase, y0, y1, [&](int x, int y, BayerSite site) {
        const auto [c, n, so, e, w, n2, s2, e2, w2, diag] = NeighboursOf(s, x, y);
        // Only the stored copy is limited; the formulas below work with the unlimited c.
        const unsigned own = limit(c);
        RGB p;
        if (IsRedOrBlue(site)) {
            const int axis2 = n2 + s2 + e2 + w2;
            const unsigned green = limit((4 * c + 2 * (n + so + e + w) - axis2) / 8);
            // This value can be negative, and its rounding toward zero reaches the output. With c
            // = 0, axis2 = 3 and diag = 6, a is -9 / 2 = -4 and the result (-4 + 12) / 8 = 1;
            // rounding down would give -5 and then 7 / 8 = 0.
            const int a = 3 * (4 * c - axis2) / 2;
            const unsigned other = limit((a + 2 * diag) / 8);
            p = Assign(site, own, green, other);
        } else {
            // bh and bv hold everything except the two nearest samples of the wanted colour, at
            // half the 16-part weights. Adding 4 * (e + w) or 4 * (n + so) completes the total of
            // 8.
            const int bh = (2 * (5 * c - diag - (e2 + w2)) + (n2 + s2)) / 2;
            const int bv = (2 * (5 * c - diag - (n2 + s2)) + (e2 + w2)) / 2;
            p = Assign(site, own, limit((bh + 4 * (e + w)) / 8), limit((bv + 4 * (n + so)) / 8));
        }
        StorePixel16(dst.data(), static_cast<std::size_t>(y) * width + x, p.r, p.g, p.b, redFirst);
    });
    Border16Rows(width, height, src, phase, dst, redFirst, y0, y1);
}

void DebayerScaled12To8(int width, int height, std::span<const uint8_t> src, int phase,
                        std::span<uint8_t> dst, bool redFirst) {
    if (width <= 0 || height <= 0 || src.size() < Plane16Bytes(width, height)) {
        return;
    }
    const std::size_t count = Plane8Bytes(width, height);
    // The kernel reads 8-bit samples, so the scaled copy must be complete before it starts; src
    // itself stays unchanged.
    std::vector<uint8_t> plane(count);
    Scale12To8(src, plane, count);
    DebayerHQLinear8(width, height, plane, phase, dst, false, redFirst);
}

void Scale12To8(std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t count) {
    // Dividing the source size avoids overflow in 2 * count and ignores an odd last byte.
    if (src.size() / 2 < count || dst.size() < count) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // No clamp: samples above 4111 wrap to small values, as the scaling has always done.
        const auto scaled = static_cast<unsigned>(Load16(src.data(), i) * 0.06227106227106227);
        // The fraction is dropped, not rounded: 2048 scales to 127.5 and is stored as 127. A
        // sample of 4112 scales to 256 and is stored as 0.
        dst[i] = static_cast<uint8_t>(scaled & 0xFF);
    }
}

}  // namespace zembrak::CameraAPI::ImageProc
