/*
 * Converts NV12 frames to three- or four-byte RGB pixels, 16 columns and two rows at a time.
 * Convert first checks the buffers, then computes the chroma terms once per 16 chroma bytes with
 * TermsOf and hands them to ConvertStep for both luma rows that share them. Whatever the vector
 * loop leaves over goes to ConvertRemainder, and frames it cannot take at all go to the scalar
 * converters.
 */
#include "ZembrakCameraAPI/imaging/kernels/Nv12ToRgb.h"

#if defined(__SSE2__)

#include "ZembrakCameraAPI/imaging/kernels/Sse2Pixels.h"

namespace zembrak::CameraAPI::ImageProc::sse2 {

namespace {

// The fixed-point chroma terms of 8 U/V pairs, each duplicated for the two pixels that share a pair.
struct ChromaTerms {
    __m128i redLo, redHi, greenLo, greenHi, blueLo, blueHi;
};

// U sits in the even bytes and V in the odd ones. With V = 228 and U = 128, v is 100 and u is 0,
// so red is 9000 >> 6 = 140, green is 9100 >> 7 = 71 and blue is 0.
ChromaTerms TermsOf(__m128i uv) {
    const __m128i bias = _mm_set1_epi16(128);
    const __m128i u = _mm_sub_epi16(EvenLanes(uv), bias);
    const __m128i v = _mm_sub_epi16(OddLanes(uv), bias);
    const __m128i red = _mm_srai_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(90)), 6);
    // The sum stays within 16 signed bits: its lowest value is -128 * (91 + 44) = -17280.
    const __m128i green = _mm_srai_epi16(
        _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(91)), _mm_mullo_epi16(u, _mm_set1_epi16(44))), 7);
    const __m128i blue = _mm_srai_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(113)), 6);
    return {_mm_unpacklo_epi16(red, red),     _mm_unpackhi_epi16(red, red),
            _mm_unpacklo_epi16(green, green), _mm_unpackhi_epi16(green, green),
            _mm_unpacklo_epi16(blue, blue),   _mm_unpackhi_epi16(blue, blue)};
}

template <bool Alpha>
void ConvertStep(const uint8_t* luma, const ChromaTerms& t, uint8_t* out) {
    const __m128i y = Load(luma);
    const __m128i yLo = _mm_unpacklo_epi8(y, _mm_setzero_si128());
    const __m128i yHi = _mm_unpackhi_epi8(y, _mm_setzero_si128());
    // The sums may leave 0 to 255; the unsigned pack clamps them. Luma 200 with a red term of 140
    // gives 340, stored as 255.
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, t.redLo), _mm_add_epi16(yHi, t.redHi));
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(yLo, t.greenLo), _mm_sub_epi16(yHi, t.greenHi));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, t.blueLo), _mm_add_epi16(yHi, t.blueHi));
    StorePixels16<Alpha>(out, r, g, b);
}

template <bool Alpha>
void Convert(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
             std::span<uint8_t> dst) {
    if (!nv12::BuffersFit(width, height, y, dst, Alpha)) {
        return;
    }
    // The loop below steps by 16, so kNv12GroupColumns must be a multiple of 16 to keep its loads
    // inside these columns.
    const int groupedColumns = kNv12GroupColumns * (width / kNv12GroupColumns);
    const int groupedRows = 2 * (height / 2);
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t outRow = w * (Alpha ? 4 : 3);
    // The grouped region needs every chroma row it touches in full.
    const std::size_t chromaNeeded = w * static_cast<std::size_t>(groupedRows / 2);
    if (groupedColumns > 0 && uv.size() >= chromaNeeded) {
        for (int row = 0; row < groupedRows; row += 2) {
            const uint8_t* chroma = uv.data() + static_cast<std::size_t>(row / 2) * w;
            const uint8_t* y0 = y.data() + static_cast<std::size_t>(row) * w;
            const uint8_t* y1 = y0 + w;
            uint8_t* out0 = dst.data() + static_cast<std::size_t>(row) * outRow;
            uint8_t* out1 = out0 + outRow;
            for (int x = 0; x < groupedColumns; x += 16) {
                const ChromaTerms t = TermsOf(Load(chroma + x));
                const std::size_t o = static_cast<std::size_t>(x) * (Alpha ? 4 : 3);
                ConvertStep<Alpha>(y0 + x, t, out0 + o);
                ConvertStep<Alpha>(y1 + x, t, out1 + o);
            }
        }
        // The loop has not touched columns from groupedColumns on, nor the last row of an odd
        // height.
        nv12::ConvertRemainder(width, height, y, uv, dst, Alpha);
        return;
    }
    // Reached when the frame is narrower than one group or uv is shorter than chromaNeeded.
    if (Alpha) {
        scalar::ConvertNV12ToRGBA(width, height, y, uv, dst);
    } else {
        scalar::ConvertNV12ToRGB(width, height, y, uv, dst);
    }
}

}  // namespace

void ConvertNV12ToRGB(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                      std::span<uint8_t> dst) {
    Convert<false>(width, height, y, uv, dst);
}

void ConvertNV12ToRGBA(int width, int height, std::span<const uint8_t> y, std::span<const uint8_t> uv,
                       std::span<uint8_t> dst) {
    Convert<true>(width, height, y, uv, dst);
}

}  // namespace zembrak::CameraAPI::ImageProc::sse2

#endif
