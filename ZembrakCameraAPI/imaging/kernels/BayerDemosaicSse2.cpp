#include "ZembrakCameraAPI/imaging/kernels/BayerDemosaic.h"

#if defined(__SSE2__)

#include "ZembrakCameraAPI/imaging/kernels/BayerSite.h"
#include "ZembrakCameraAPI/imaging/kernels/Sse2Pixels.h"

#include <vector>

namespace zembrak::CameraAPI::ImageProc::sse2 {

namespace {

// The vector loops step 16 columns from column kLeftBand; the last step is moved left (to an even column)
// so that it ends at the right band. Its reads reach two columns past its last pixel, its writes end
// inside the right band, which the border pass then overwrites.
constexpr int kStep = 16;
constexpr int kMinVectorWidth = kLeftBand + kStep + kRightBand;

int LastStepColumn(int width) {
    return (width - kRightBand - kStep + 1) & ~1;
}

// One row of colour planes: the colour of the row's red or blue sites (X), green and the colour of the
// rows above and below (Y), for the 8 even and 8 odd columns of a step.
struct Planes {
    __m128i xEven, xOdd, gEven, gOdd, yEven, yOdd;
};

struct RowContext {
    uint8_t* out;  // start of the destination row
    bool greenEven;
    bool xFirst;  // the row colour X goes first in the output pixel
};

template <bool Alpha>
[[gnu::always_inline]] inline void StoreStep(const RowContext& row, int x, const Planes& p) {
    const __m128i xs = MergeColumns(p.xEven, p.xOdd);
    const __m128i gs = MergeColumns(p.gEven, p.gOdd);
    const __m128i ys = MergeColumns(p.yEven, p.yOdd);
    uint8_t* out = row.out + static_cast<std::size_t>(x) * (Alpha ? 4 : 3);
    if (row.xFirst) {
        StorePixels16<Alpha>(out, xs, gs, ys);
    } else {
        StorePixels16<Alpha>(out, ys, gs, xs);
    }
}

template <bool Alpha, bool GreenEven>
[[gnu::always_inline]] inline void BilinearStep(const uint8_t* a, const uint8_t* b, const uint8_t* c, int x,
                                                const RowContext& row) {
    const __m128i am = Load(a + x - 1), a0 = Load(a + x), a1 = Load(a + x + 1);
    const __m128i bm = Load(b + x - 1), b0 = Load(b + x), b1 = Load(b + x + 1);
    const __m128i cm = Load(c + x - 1), c0 = Load(c + x), c1 = Load(c + x + 1);

    const __m128i ownE = EvenLanes(b0);
    const __m128i ownO = OddLanes(b0);
    const __m128i besideE = _mm_add_epi16(EvenLanes(bm), ownO);
    const __m128i besideO = _mm_add_epi16(ownE, OddLanes(b1));
    const __m128i aboveE = _mm_add_epi16(EvenLanes(a0), EvenLanes(c0));
    const __m128i aboveO = _mm_add_epi16(OddLanes(a0), OddLanes(c0));

    Planes p;
    if constexpr (GreenEven) {
        const __m128i diagO = _mm_add_epi16(_mm_add_epi16(EvenLanes(a0), OddLanes(a1)),
                                            _mm_add_epi16(EvenLanes(c0), OddLanes(c1)));
        p.gEven = ownE;
        p.xEven = _mm_srli_epi16(besideE, 1);
        p.yEven = _mm_srli_epi16(aboveE, 1);
        p.xOdd = ownO;
        p.gOdd = _mm_srli_epi16(_mm_add_epi16(besideO, aboveO), 2);
        p.yOdd = _mm_srli_epi16(diagO, 2);
    } else {
        const __m128i diagE = _mm_add_epi16(_mm_add_epi16(EvenLanes(am), OddLanes(a0)),
                                            _mm_add_epi16(EvenLanes(cm), OddLanes(c0)));
        p.xEven = ownE;
        p.gEven = _mm_srli_epi16(_mm_add_epi16(besideE, aboveE), 2);
        p.yEven = _mm_srli_epi16(diagE, 2);
        p.gOdd = ownO;
        p.xOdd = _mm_srli_epi16(besideO, 1);
        p.yOdd = _mm_srli_epi16(aboveO, 1);
    }
    StoreStep<Alpha>(row, x, p);
}

// Gradient-corrected values of one column parity. `c` own value, `e`/`w` left-right, `n`/`s` up-down
// neighbours, `*2` at distance two, `diag` the sum of the four diagonal neighbours.
struct Neighbourhood {
    __m128i c, n, s, e, w, n2, s2, e2, w2, diag;
};

[[gnu::always_inline]] inline __m128i ClampShift(__m128i v, int shift) {
    return _mm_srai_epi16(_mm_max_epi16(v, _mm_setzero_si128()), shift);
}

// At a red or blue site: green, and the opposite of red and blue.
[[gnu::always_inline]] inline void HQRedBlue(const Neighbourhood& k, __m128i& green, __m128i& other) {
    const __m128i cross = _mm_add_epi16(_mm_add_epi16(k.n, k.s), _mm_add_epi16(k.e, k.w));
    const __m128i axis2 = _mm_add_epi16(_mm_add_epi16(k.n2, k.s2), _mm_add_epi16(k.e2, k.w2));
    green =
        ClampShift(_mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(k.c, 2), _mm_slli_epi16(cross, 1)), axis2), 3);
    const __m128i f = _mm_srli_epi16(_mm_mullo_epi16(axis2, _mm_set1_epi16(3)), 1);
    other = ClampShift(
        _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(k.c, _mm_set1_epi16(6)), _mm_slli_epi16(k.diag, 1)), f),
        3);
}

// At a green site: the colour beside it and the colour above and below it.
[[gnu::always_inline]] inline void HQGreen(const Neighbourhood& k, __m128i& beside, __m128i& above) {
    const __m128i base = _mm_sub_epi16(_mm_mullo_epi16(k.c, _mm_set1_epi16(10)), _mm_slli_epi16(k.diag, 1));
    const __m128i ew = _mm_add_epi16(k.e, k.w);
    const __m128i ns = _mm_add_epi16(k.n, k.s);
    const __m128i ew2 = _mm_add_epi16(k.e2, k.w2);
    const __m128i ns2 = _mm_add_epi16(k.n2, k.s2);
    beside = ClampShift(
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(base, _mm_slli_epi16(ew, 3)), ns2), _mm_slli_epi16(ew2, 1)),
        4);
    above = ClampShift(
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(base, _mm_slli_epi16(ns, 3)), ew2), _mm_slli_epi16(ns2, 1)),
        4);
}

[[gnu::always_inline]] inline void LoadNeighbourhoods(const uint8_t* const rows[5], int x,
                                                      Neighbourhood& even, Neighbourhood& odd) {
    const uint8_t* aa = rows[0];
    const uint8_t* a = rows[1];
    const uint8_t* b = rows[2];
    const uint8_t* c = rows[3];
    const uint8_t* cc = rows[4];
    const __m128i bm2 = Load(b + x - 2), bm1 = Load(b + x - 1), b0 = Load(b + x), bp1 = Load(b + x + 1),
                  bp2 = Load(b + x + 2);
    const __m128i am1 = Load(a + x - 1), a0 = Load(a + x), ap1 = Load(a + x + 1);
    const __m128i cm1 = Load(c + x - 1), c0 = Load(c + x), cp1 = Load(c + x + 1);
    const __m128i aa0 = Load(aa + x), cc0 = Load(cc + x);

    even.c = EvenLanes(b0);
    even.w = EvenLanes(bm1);
    even.e = OddLanes(b0);
    even.w2 = EvenLanes(bm2);
    even.e2 = EvenLanes(bp2);
    even.n = EvenLanes(a0);
    even.s = EvenLanes(c0);
    even.n2 = EvenLanes(aa0);
    even.s2 = EvenLanes(cc0);
    even.diag = _mm_add_epi16(_mm_add_epi16(EvenLanes(am1), OddLanes(a0)),
                              _mm_add_epi16(EvenLanes(cm1), OddLanes(c0)));
    odd.c = OddLanes(b0);
    odd.w = EvenLanes(b0);
    odd.e = OddLanes(bp1);
    odd.w2 = OddLanes(bm2);
    odd.e2 = OddLanes(bp2);
    odd.n = OddLanes(a0);
    odd.s = OddLanes(c0);
    odd.n2 = OddLanes(aa0);
    odd.s2 = OddLanes(cc0);
    odd.diag = _mm_add_epi16(_mm_add_epi16(EvenLanes(a0), OddLanes(ap1)),
                             _mm_add_epi16(EvenLanes(c0), OddLanes(cp1)));
}

template <bool Alpha, bool GreenEven>
[[gnu::always_inline]] inline void HQStep(const uint8_t* const rows[5], int x, const RowContext& row) {
    Neighbourhood even, odd;
    LoadNeighbourhoods(rows, x, even, odd);
    Planes p;
    if constexpr (GreenEven) {
        p.gEven = even.c;
        HQGreen(even, p.xEven, p.yEven);
        p.xOdd = odd.c;
        HQRedBlue(odd, p.gOdd, p.yOdd);
    } else {
        p.xEven = even.c;
        HQRedBlue(even, p.gEven, p.yEven);
        p.gOdd = odd.c;
        HQGreen(odd, p.xOdd, p.yOdd);
    }
    StoreStep<Alpha>(row, x, p);
}

// The edge band. Its pixels take the gradient-corrected filters normalised over the taps inside the
// image: max(0, S) / W. Across the band's rows and its left 16 columns every horizontal tap is inside, so
// only whole rows of taps drop out (read as a row of zeros); W is then one value per filter and row, and
// the division runs in single precision, which is exact here (S < 2^13, W <= 22). The columns next to the
// left and right edges, where horizontal taps drop out, take the per-pixel formula.

// Per filter, the sum of the weights in each of its five rows.
constexpr int kGreenRows[5] = {-1, 2, 6, 2, -1};
constexpr int kDiagonalRows[5] = {-3, 8, 6, 8, -3};
constexpr int kHorizontalRows[5] = {1, -4, 22, -4, 1};
constexpr int kVerticalRows[5] = {-2, 4, 12, 4, -2};

RowContext ContextOf(std::span<uint8_t> dst, int width, int y, int phase, bool alpha, bool redFirst) {
    RowContext row;
    row.out = dst.data() + static_cast<std::size_t>(y) * width * (alpha ? 4 : 3);
    row.greenEven = IsGreen(SiteAt(phase, 0, y));
    row.xFirst = IsRedRow(phase, y) == redFirst;
    return row;
}

float RowWeight(const int (&rowSums)[5], int y, int height) {
    int w = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        if (y + dy >= 0 && y + dy < height) {
            w += rowSums[dy + 2];
        }
    }
    return static_cast<float>(w);
}

struct BandWeights {
    __m128 green, diagonal, horizontal, vertical;
};

BandWeights WeightsOfRow(int y, int height) {
    return {_mm_set1_ps(RowWeight(kGreenRows, y, height)), _mm_set1_ps(RowWeight(kDiagonalRows, y, height)),
            _mm_set1_ps(RowWeight(kHorizontalRows, y, height)),
            _mm_set1_ps(RowWeight(kVerticalRows, y, height))};
}

// max(0, s) / w rounded down, for 8 lanes of 16 bits.
[[gnu::always_inline]] inline __m128i DivideFloor(__m128i s, __m128 w) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pos = _mm_max_epi16(s, zero);
    const __m128i lo = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(pos, zero)), w));
    const __m128i hi = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(pos, zero)), w));
    return _mm_packs_epi32(lo, hi);
}

[[gnu::always_inline]] inline void BandRedBlue(const Neighbourhood& k, const BandWeights& w, __m128i& green,
                                               __m128i& other) {
    const __m128i cross = _mm_add_epi16(_mm_add_epi16(k.n, k.s), _mm_add_epi16(k.e, k.w));
    const __m128i axis2 = _mm_add_epi16(_mm_add_epi16(k.n2, k.s2), _mm_add_epi16(k.e2, k.w2));
    const __m128i sg = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(k.c, 2), _mm_slli_epi16(cross, 1)), axis2);
    const __m128i sd =
        _mm_sub_epi16(_mm_add_epi16(_mm_mullo_epi16(k.c, _mm_set1_epi16(12)), _mm_slli_epi16(k.diag, 2)),
                      _mm_mullo_epi16(axis2, _mm_set1_epi16(3)));
    green = DivideFloor(sg, w.green);
    other = DivideFloor(sd, w.diagonal);
}

[[gnu::always_inline]] inline void BandGreen(const Neighbourhood& k, const BandWeights& w, __m128i& beside,
                                             __m128i& above) {
    const __m128i base = _mm_sub_epi16(_mm_mullo_epi16(k.c, _mm_set1_epi16(10)), _mm_slli_epi16(k.diag, 1));
    const __m128i ew2 = _mm_add_epi16(k.e2, k.w2);
    const __m128i ns2 = _mm_add_epi16(k.n2, k.s2);
    const __m128i sh =
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(base, _mm_slli_epi16(_mm_add_epi16(k.e, k.w), 3)), ns2),
                      _mm_slli_epi16(ew2, 1));
    const __m128i sv =
        _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(base, _mm_slli_epi16(_mm_add_epi16(k.n, k.s), 3)), ew2),
                      _mm_slli_epi16(ns2, 1));
    beside = DivideFloor(sh, w.horizontal);
    above = DivideFloor(sv, w.vertical);
}

template <bool Alpha, bool GreenEven>
[[gnu::always_inline]] inline void BandStep(const uint8_t* const rows[5], int x, const RowContext& row,
                                            const BandWeights& w) {
    Neighbourhood even, odd;
    LoadNeighbourhoods(rows, x, even, odd);
    Planes p;
    if constexpr (GreenEven) {
        p.gEven = even.c;
        BandGreen(even, w, p.xEven, p.yEven);
        p.xOdd = odd.c;
        BandRedBlue(odd, w, p.gOdd, p.yOdd);
    } else {
        p.xEven = even.c;
        BandRedBlue(even, w, p.gEven, p.yEven);
        p.gOdd = odd.c;
        BandGreen(odd, w, p.xOdd, p.yOdd);
    }
    StoreStep<Alpha>(row, x, p);
}

template <bool Alpha>
void Band(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
          bool redFirst) {
    const std::vector<uint8_t> zeros(static_cast<std::size_t>(width) + 2 * kStep, 0);
    for (int y = 0; y < height; ++y) {
        const RowContext row = ContextOf(dst, width, y, phase, Alpha, redFirst);
        const uint8_t* rows[5];
        for (int dy = -2; dy <= 2; ++dy) {
            rows[dy + 2] = (y + dy >= 0 && y + dy < height)
                               ? src.data() + static_cast<std::size_t>(y + dy) * width
                               : zeros.data();
        }
        const BandWeights w = WeightsOfRow(y, height);
        auto step = [&](int x) {
            if (row.greenEven) {
                BandStep<Alpha, true>(rows, x, row, w);
            } else {
                BandStep<Alpha, false>(rows, x, row, w);
            }
        };
        const bool wholeRow = y < kTopBand8 || y >= height - kBottomBand;
        int covered = 0;
        if (wholeRow) {
            // From column 2 on, so that no read starts before the row; the last step may not reach past
            // the row's end.
            int x = 2;
            for (; x <= width - kStep - 2; x += kStep) {
                step(x);
            }
            covered = x;
            if (covered < width - 2) {
                const int last = (width - kStep - 2) & ~1;
                step(last);
                covered = last + kStep;
            }
        } else {
            // Columns 0 to 15; the reads before column 0 fall in the row above and only feed columns 0
            // and 1, which are recomputed below.
            step(0);
            covered = width - kRightBand;
        }
        DebayerBandSpan8(width, height, src, phase, dst, Alpha, redFirst, y, 0, 2);
        DebayerBandSpan8(width, height, src, phase, dst, Alpha, redFirst, y, covered, width);
    }
}

template <typename Step>
void ForEachStep(int width, Step&& step) {
    const int end = width - kRightBand;
    int x = kLeftBand;
    for (; x + kStep <= end; x += kStep) {
        step(x);
    }
    if (x < end) {
        step(LastStepColumn(width));
    }
}

template <bool Alpha>
void BilinearInterior(int width, int height, const uint8_t* src, int phase, std::span<uint8_t> dst,
                      bool redFirst) {
    for (int y = kTopBand8; y < height - kBottomBand; ++y) {
        const uint8_t* b = src + static_cast<std::size_t>(y) * width;
        const uint8_t* a = b - width;
        const uint8_t* c = b + width;
        const RowContext row = ContextOf(dst, width, y, phase, Alpha, redFirst);
        if (row.greenEven) {
            ForEachStep(width, [&](int x) { BilinearStep<Alpha, true>(a, b, c, x, row); });
        } else {
            ForEachStep(width, [&](int x) { BilinearStep<Alpha, false>(a, b, c, x, row); });
        }
    }
}

template <bool Alpha>
void HQInterior(int width, int height, const uint8_t* src, int phase, std::span<uint8_t> dst, bool redFirst) {
    for (int y = kTopBand8; y < height - kBottomBand; ++y) {
        const uint8_t* b = src + static_cast<std::size_t>(y) * width;
        const uint8_t* const rows[5] = {b - 2 * width, b - width, b, b + width, b + 2 * width};
        const RowContext row = ContextOf(dst, width, y, phase, Alpha, redFirst);
        if (row.greenEven) {
            ForEachStep(width, [&](int x) { HQStep<Alpha, true>(rows, x, row); });
        } else {
            ForEachStep(width, [&](int x) { HQStep<Alpha, false>(rows, x, row); });
        }
    }
}

bool Fits(int width, int height, std::span<const uint8_t> src, std::span<uint8_t> dst, bool alpha) {
    return width > 0 && height > 0 && src.size() >= Plane8Bytes(width, height) &&
           dst.size() >= Colour8Bytes(width, height, alpha);
}

}  // namespace

void DebayerBilinear8(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                      bool alpha, bool redFirst) {
    if (width < kMinVectorWidth || !Fits(width, height, src, dst, alpha)) {
        scalar::DebayerBilinear8(width, height, src, phase, dst, alpha, redFirst);
        return;
    }
    if (alpha) {
        BilinearInterior<true>(width, height, src.data(), phase, dst, redFirst);
        Band<true>(width, height, src, phase, dst, redFirst);
    } else {
        BilinearInterior<false>(width, height, src.data(), phase, dst, redFirst);
        Band<false>(width, height, src, phase, dst, redFirst);
    }
}

void DebayerHQLinear8(int width, int height, std::span<const uint8_t> src, int phase, std::span<uint8_t> dst,
                      bool alpha, bool redFirst) {
    if (width < kMinVectorWidth || !Fits(width, height, src, dst, alpha)) {
        scalar::DebayerHQLinear8(width, height, src, phase, dst, alpha, redFirst);
        return;
    }
    if (alpha) {
        HQInterior<true>(width, height, src.data(), phase, dst, redFirst);
        Band<true>(width, height, src, phase, dst, redFirst);
    } else {
        HQInterior<false>(width, height, src.data(), phase, dst, redFirst);
        Band<false>(width, height, src, phase, dst, redFirst);
    }
}

}  // namespace zembrak::CameraAPI::ImageProc::sse2

#endif
