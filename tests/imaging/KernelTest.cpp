#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

namespace ip = zembrak::CameraAPI::ImageProc;

namespace {

using Bytes = std::vector<uint8_t>;

// Random bytes with runs of 0 and 255, so that every saturation and clamp is exercised.
Bytes RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> kind(0, 9);
    Bytes b(n);
    for (auto& v : b) {
        const int k = kind(gen);
        v = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : value(gen));
    }
    return b;
}

Bytes Samples16(std::size_t n, unsigned value) {
    Bytes b(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        b[2 * i] = static_cast<uint8_t>(value & 0xFF);
        b[2 * i + 1] = static_cast<uint8_t>(value >> 8);
    }
    return b;
}

unsigned Sample16(const Bytes& b, std::size_t i) {
    return b[2 * i] | (b[2 * i + 1] << 8);
}

// A destination with guard bytes behind it: kernels must write every pixel and nothing past the end.
struct GuardedOutput {
    static constexpr std::size_t kGuard = 64;
    GuardedOutput(std::size_t size, uint8_t fill) : storage(size + kGuard, fill), size(size) {}
    std::span<uint8_t> Span() { return {storage.data(), size}; }
    Bytes Pixels() const {
        return Bytes(storage.begin(), storage.begin() + static_cast<std::ptrdiff_t>(size));
    }
    bool GuardIntact(uint8_t fill) const {
        for (std::size_t i = size; i < storage.size(); ++i) {
            if (storage[i] != fill) {
                return false;
            }
        }
        return true;
    }
    Bytes storage;
    std::size_t size;
};

using Kernel8 = void (*)(int, int, std::span<const uint8_t>, int, std::span<uint8_t>, bool, bool);

struct Variant8 {
    const char* name;
    Kernel8 reference;
    Kernel8 vector;
};

// Runs `kernel` twice into destinations prefilled differently; both must agree (every pixel written)
// and neither may touch the guard.
Bytes RunGuarded(Kernel8 kernel, int w, int h, const Bytes& src, int phase, bool alpha, bool redFirst) {
    const std::size_t size = ip::Colour8Bytes(w, h, alpha);
    GuardedOutput a(size, 0x00);
    GuardedOutput b(size, 0xA5);
    kernel(w, h, src, phase, a.Span(), alpha, redFirst);
    kernel(w, h, src, phase, b.Span(), alpha, redFirst);
    EXPECT_TRUE(a.GuardIntact(0x00));
    EXPECT_TRUE(b.GuardIntact(0xA5));
    EXPECT_EQ(a.Pixels(), b.Pixels()) << "a destination pixel was left unwritten";
    return a.Pixels();
}

}  // namespace

#if defined(__SSE2__)
TEST(KernelSIMD, DemosaicVectorMatchesScalarOnRandomData) {
    std::vector<Variant8> variants = {
        {"bilinear8 sse2", ip::scalar::DebayerBilinear8, ip::sse2::DebayerBilinear8},
        {"hq8 sse2", ip::scalar::DebayerHQLinear8, ip::sse2::DebayerHQLinear8},
    };
    if (ip::CPUHasAVX2()) {
        variants.push_back({"bilinear8 avx2", ip::scalar::DebayerBilinear8, ip::avx2::DebayerBilinear8});
        variants.push_back({"hq8 avx2", ip::scalar::DebayerHQLinear8, ip::avx2::DebayerHQLinear8});
    }
    // Tiny frames (all band), interiors narrower than a step, odd sizes, and widths past one and two
    // vector steps of either width.
    const std::pair<int, int> sizes[] = {{1, 1},    {2, 3},    {3, 2},   {5, 7},  {7, 5},   {15, 9},
                                         {16, 16},  {17, 4},   {21, 8},  {22, 9}, {29, 11}, {35, 8},
                                         {36, 9},   {37, 13},  {52, 12}, {53, 7}, {67, 10}, {69, 21},
                                         {130, 33}, {641, 17}, {1001, 9}};
    uint32_t seed = 1;
    for (const auto& v : variants) {
        for (const auto& [w, h] : sizes) {
            const Bytes src = RandomBytes(ip::Plane8Bytes(w, h), seed++);
            for (int phase = 0; phase < 4; ++phase) {
                for (int flags = 0; flags < 4; ++flags) {
                    const bool alpha = flags & 1;
                    const bool redFirst = flags & 2;
                    SCOPED_TRACE(std::string(v.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                                 " phase " + std::to_string(phase) + " flags " + std::to_string(flags));
                    EXPECT_EQ(RunGuarded(v.vector, w, h, src, phase, alpha, redFirst),
                              RunGuarded(v.reference, w, h, src, phase, alpha, redFirst));
                }
            }
        }
    }
}

TEST(KernelSIMD, DemosaicVectorMatchesScalarOnExtremes) {
    // Alternating 0 and 255 patterns drive the intermediate sums to their limits in both directions.
    const int w = 64, h = 16;
    Bytes checker(ip::Plane8Bytes(w, h));
    Bytes stripes(checker.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            checker[y * w + x] = ((x + y) % 2) ? 255 : 0;
            stripes[y * w + x] = (x % 4 < 2) != (y % 3 == 0) ? 255 : 0;
        }
    }
    for (const Bytes* src : {&checker, &stripes}) {
        for (int phase = 0; phase < 4; ++phase) {
            const Bytes hq = RunGuarded(ip::scalar::DebayerHQLinear8, w, h, *src, phase, false, true);
            const Bytes bilinear = RunGuarded(ip::scalar::DebayerBilinear8, w, h, *src, phase, true, false);
            EXPECT_EQ(RunGuarded(ip::sse2::DebayerHQLinear8, w, h, *src, phase, false, true), hq);
            EXPECT_EQ(RunGuarded(ip::sse2::DebayerBilinear8, w, h, *src, phase, true, false), bilinear);
            if (ip::CPUHasAVX2()) {
                EXPECT_EQ(RunGuarded(ip::avx2::DebayerHQLinear8, w, h, *src, phase, false, true), hq);
                EXPECT_EQ(RunGuarded(ip::avx2::DebayerBilinear8, w, h, *src, phase, true, false), bilinear);
            }
        }
    }
}

TEST(KernelSIMD, NV12VectorMatchesScalar) {
    const std::pair<int, int> sizes[] = {{32, 2}, {33, 3}, {64, 6}, {96, 5}, {1920, 8}, {100, 1}};
    uint32_t seed = 100;
    for (const auto& [w, h] : sizes) {
        const Bytes src = RandomBytes(ip::Plane8Bytes(w, h) * 3 / 2, seed++);
        const std::span<const uint8_t> all(src);
        const auto y = all.first(ip::Plane8Bytes(w, h));
        const auto uv = all.subspan(y.size());
        for (bool alpha : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (alpha ? " rgba" : " rgb"));
            const std::size_t size = ip::Colour8Bytes(w, h, alpha);
            GuardedOutput ref(size, 0x00);
            (alpha ? ip::scalar::ConvertNV12ToRGBA : ip::scalar::ConvertNV12ToRGB)(w, h, y, uv, ref.Span());
            GuardedOutput vec(size, 0x5A);
            (alpha ? ip::sse2::ConvertNV12ToRGBA : ip::sse2::ConvertNV12ToRGB)(w, h, y, uv, vec.Span());
            EXPECT_TRUE(vec.GuardIntact(0x5A));
            EXPECT_EQ(vec.Pixels(), ref.Pixels());
            if (ip::CPUHasAVX2()) {
                GuardedOutput wide(size, 0x3C);
                (alpha ? ip::avx2::ConvertNV12ToRGBA : ip::avx2::ConvertNV12ToRGB)(w, h, y, uv, wide.Span());
                EXPECT_TRUE(wide.GuardIntact(0x3C));
                EXPECT_EQ(wide.Pixels(), ref.Pixels());
            }
        }
    }
}
#endif

TEST(KernelDemosaic, UniformImageGivesUniformGreyEverywhere) {
    struct Case {
        const char* name;
        bool sixteen;
        unsigned value;
    };
    const Case cases[] = {{"8-bit", false, 0}, {"8-bit", false, 77},   {"8-bit", false, 255},
                          {"16-bit", true, 0}, {"16-bit", true, 1234}, {"16-bit", true, 4095}};
    const int w = 48, h = 12;
    for (const Case& c : cases) {
        for (int phase = 0; phase < 4; ++phase) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value) + " phase " +
                         std::to_string(phase));
            if (!c.sixteen) {
                const Bytes src(ip::Plane8Bytes(w, h), static_cast<uint8_t>(c.value));
                for (Kernel8 k :
                     {static_cast<Kernel8>(ip::DebayerBilinear8), static_cast<Kernel8>(ip::DebayerHQLinear8),
                      static_cast<Kernel8>(ip::scalar::DebayerHQLinear8)}) {
                    const Bytes out = RunGuarded(k, w, h, src, phase, true, false);
                    for (std::size_t i = 0; i < out.size(); ++i) {
                        ASSERT_EQ(out[i], i % 4 == 3 ? 255u : c.value) << "byte " << i;
                    }
                }
            } else {
                const Bytes src = Samples16(ip::Plane8Bytes(w, h), c.value);
                Bytes out(ip::Colour16Bytes(w, h));
                for (auto k : {ip::DebayerBilinear16, ip::DebayerHQLinear16}) {
                    k(w, h, src, phase, out, true);
                    for (std::size_t i = 0; i < out.size() / 2; ++i) {
                        ASSERT_EQ(Sample16(out, i), c.value) << "sample " << i;
                    }
                }
            }
        }
    }
}

TEST(KernelDemosaic, CornerUsesOnlyTapsInsideTheImage) {
    // Phase RG: (0, 0) is red, so blue there comes from the diagonal filter over the centre (12), the
    // lower-right neighbour (4) and the two taps two pixels right and down (-3 each): weight sum 10.
    const int w = 5, h = 5;
    Bytes src(w * h, 0);
    src[0] = 100;          // centre, red
    src[1 * w + 1] = 200;  // lower right, blue
    src[0 * w + 2] = 10;   // two to the right, red
    src[2 * w + 0] = 20;   // two down, red
    Bytes out(ip::Colour8Bytes(w, h, false));
    ip::DebayerBorder8(w, h, src, 1, out, false, true);
    const int expected = (12 * 100 + 4 * 200 - 3 * 10 - 3 * 20) / 10;
    EXPECT_EQ(out[0], 100);  // red: its own value
    EXPECT_EQ(out[2], expected);
}

TEST(KernelDemosaic, BandClampsAndOwnColourStaysUnclampedIn16Bit) {
    // 16-bit data above 4095: the band keeps a site's own sample, the interpolated colours are limited.
    const int w = 3, h = 3;
    const Bytes src = Samples16(w * h, 60000);
    Bytes out(ip::Colour16Bytes(w, h));
    ip::DebayerBorder16(w, h, src, 0, out, false);
    // Phase BG: (0, 0) is blue, written first in B, G, R order.
    EXPECT_EQ(Sample16(out, 0), 60000u);
    EXPECT_EQ(Sample16(out, 1), 4095u);
    EXPECT_EQ(Sample16(out, 2), 4095u);
}

TEST(KernelNV12, NeutralChromaGivesGreyByBothFormulas) {
    const int w = 40, h = 3;  // columns 32..39 and the last row use the exact formula
    Bytes src(w * h * 3 / 2, 128);
    std::fill(src.begin(), src.begin() + w * h, 100);
    const std::span<const uint8_t> all(src);
    Bytes out(ip::Colour8Bytes(w, h, true));
    ip::ConvertNV12ToRGBA(w, h, all.first(w * h), all.subspan(w * h), out);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], i % 4 == 3 ? 255 : 100) << "byte " << i;
    }
}

TEST(KernelNV12, GroupedAndExactFormulasApplyToTheirColumns) {
    // U 0, V 255 differ between the formulas: grouped red = 50 + (90 * 127 >> 6) = 228 and exact red =
    // trunc(50 + 1.370705 * 127) = 224.
    const int w = 40, h = 2;
    Bytes src(w * h * 3 / 2);
    std::fill(src.begin(), src.begin() + w * h, 50);
    for (int i = 0; i < w; i += 2) {
        src[w * h + i] = 0;
        src[w * h + i + 1] = 255;
    }
    const std::span<const uint8_t> all(src);
    Bytes out(ip::Colour8Bytes(w, h, false));
    ip::ConvertNV12ToRGB(w, h, all.first(w * h), all.subspan(w * h), out);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(out[3 * (y * w + x)], x < 32 ? 228 : 224) << x << "," << y;
        }
    }
}

TEST(KernelNV12, OddSizesStayInsideTheChromaPlane) {
    // The chroma plane of an odd-sized image is shorter than the pixel rows need; the kernel must use
    // the bytes it has. An exact-size copy lets AddressSanitizer catch any read past it.
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 3}, {31, 5}, {33, 1}, {65, 7}}) {
        const std::size_t total = static_cast<std::size_t>(w) * h * 12 / 8;
        const Bytes src = RandomBytes(total, static_cast<uint32_t>(w * h));
        const std::vector<uint8_t> uv(src.begin() + w * h, src.end());
        Bytes out(ip::Colour8Bytes(w, h, false));
        ip::ConvertNV12ToRGB(w, h, std::span(src).first(static_cast<std::size_t>(w) * h), uv, out);
        Bytes ref(out.size());
        ip::scalar::ConvertNV12ToRGB(w, h, std::span(src).first(static_cast<std::size_t>(w) * h), uv, ref);
        EXPECT_EQ(out, ref);
    }
}

TEST(KernelUnpack, PackedBytesGiveTheirSamples) {
    const Bytes packed = {0x23, 0x41, 0x56};
    Bytes s16(4);
    Bytes s8(2);
    ip::Unpack12pTo16(2, 1, packed, s16);
    ip::Unpack12pTo8(2, 1, packed, s8);
    EXPECT_EQ(Sample16(s16, 0), 0x123u);
    EXPECT_EQ(Sample16(s16, 1), 0x564u);
    EXPECT_EQ(s8, (Bytes{0x12, 0x56}));
}

TEST(KernelUnpack, OddSampleCountTakesTheFourthAndFifthByte) {
    // Three samples in an exactly sized buffer of 5 bytes; with 4 bytes the last sample has no top
    // nibble and reads it as 0 instead of reading past the buffer.
    const Bytes five = {0x23, 0x41, 0x56, 0xBC, 0x0A};
    Bytes out(6);
    ip::Unpack12pTo16(3, 1, five, out);
    EXPECT_EQ(Sample16(out, 2), 0xABCu);
    const Bytes four(five.begin(), five.begin() + 4);
    ip::Unpack12pTo16(3, 1, four, out);
    EXPECT_EQ(Sample16(out, 2), 0x0BCu);
}

TEST(KernelDemosaic, UndersizedBuffersAreLeftAlone) {
    const Bytes src(10, 1);
    Bytes out(ip::Colour8Bytes(4, 4, false), 0xEE);
    ip::DebayerHQLinear8(4, 4, src, 0, out, false, false);  // source holds 10 of 16 bytes
    EXPECT_EQ(out, Bytes(out.size(), 0xEE));
}

TEST(KernelUnpack, LongStreamsMatchTheFormula) {
    // Sample counts around the 16-sample steps, odd counts with their half byte missing, in exactly sized
    // buffers so that AddressSanitizer sees any read past them.
    for (int count : {15, 16, 17, 31, 32, 33, 47, 255, 1001}) {
        const std::size_t bytes = static_cast<std::size_t>(count) * 3 / 2;
        const Bytes packed = RandomBytes(bytes, static_cast<uint32_t>(count));
        Bytes out8(static_cast<std::size_t>(count));
        Bytes out16(2 * static_cast<std::size_t>(count));
        ip::Unpack12pTo8(count, 1, packed, out8);
        ip::Unpack12pTo16(count, 1, packed, out16);
        auto at = [&](std::size_t i) -> unsigned { return i < packed.size() ? packed[i] : 0u; };
        for (int i = 0; i < count; ++i) {
            const std::size_t b = 3 * static_cast<std::size_t>(i / 2);
            const unsigned sample =
                i % 2 == 0 ? at(b) | (at(b + 1) & 0x0F) << 8 : at(b + 1) >> 4 | at(b + 2) << 4;
            ASSERT_EQ(out8[i], sample >> 4) << count << " samples, sample " << i;
            ASSERT_EQ(Sample16(out16, i), sample) << count << " samples, sample " << i;
        }
    }
}
