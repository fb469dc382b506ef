/*
 * Checks Image::Convert over pairs of pixel formats by its pixel bytes, its error code and the
 * metadata it leaves on the destination. A test builds a source with known bytes and marker
 * metadata, converts it into another Image, and compares the result with literal bytes, with
 * another conversion's output or with the demosaic kernel run directly on the same samples. The
 * expectations also pin when the destination changes: an unsupported pair still passes metadata
 * on, while an empty source leaves the destination as it was. Random input comes from fixed seeds,
 * and the tests share no state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

namespace zembrak::CameraAPI {
namespace {

namespace ip = ImageProc;
using Bytes = std::vector<uint8_t>;

// The marker values set here (111, 222, FT_IMAGE, TRIG_SW) are what later tests look for to tell
// whether a conversion copied metadata, so they must differ from what a fresh or preset
// destination holds.
Image Source(int w, int h, PixelFormat f, const Bytes& bytes) {
    Image img;
    img.Create(w, h, f, 0);
    // A function that returns a value cannot use ASSERT_EQ, so the test runs on after a mismatch;
    // the copy below is therefore bounded by the smaller of the two sizes.
    EXPECT_EQ(img.data_size, bytes.size());
    std::memcpy(img.data, bytes.data(), std::min<std::size_t>(bytes.size(), img.data_size));
    img.time_stamp = 111;
    img.frame_num = 222;
    img.frame_type = FT_IMAGE;
    img.trigger_source = TRIG_SW;
    return img;
}

// Writes each sample low byte first: 4095 (0x0FFF) becomes 0xFF, 0x0F. Values must fit in 16 bits,
// as higher bits are dropped.
Bytes Samples16(const std::vector<unsigned>& values) {
    Bytes b;
    for (unsigned v : values) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    return b;
}

// The same seed gives the same bytes on each run, so a failure can be repeated. Tests using it
// compute their expected output from these bytes and do not write it down.
Bytes RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> d(0, 255);
    Bytes b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(d(gen));
    }
    return b;
}

Bytes Pixels(const Image& img) {
    return Bytes(img.data, img.data + img.data_size);
}

// Reduces the result to its error type, so that tests can compare it directly with a ZBK_
// constant. The source comes first, the destination second.
int Convert(const Image& src, Image& dst, PixelFormat f, DebayerMethod m) {
    return src.Convert(&dst, f, m).GetType();
}

// With OFF a raw sample goes unchanged into the three channels. The other three methods must all
// give the bytes of the HQ linear kernel: choosing nearest neighbour or edge sensing changes
// nothing for this pair.
TEST(ConvertBayer, OffGivesGreyAndTheDemosaicMethodsAgree) {
    const int w = 40, h = 12;
    const Image src = Source(w, h, BayerRG8, RandomBytes(w * h, 1));
    Image grey;
    ASSERT_EQ(Convert(src, grey, RGB8, OFF), ZBK_OK);
    for (int i = 0; i < w * h; ++i) {
        ASSERT_EQ(grey.data[3 * i], src.data[i]);
        ASSERT_EQ(grey.data[3 * i + 1], src.data[i]);
        ASSERT_EQ(grey.data[3 * i + 2], src.data[i]);
    }
    Image hq, nn, edge;
    ASSERT_EQ(Convert(src, hq, RGB8, HQ_LINEAR), ZBK_OK);
    ASSERT_EQ(Convert(src, nn, RGB8, NEAREST_NEIGHBOR), ZBK_OK);
    ASSERT_EQ(Convert(src, edge, RGB8, EDGE_SENSE), ZBK_OK);
    Bytes expected(ip::Colour8Bytes(w, h, false));
    // The arguments must match the conversion under test: 1 goes with the RG sources in these
    // tests and 3 with the GR one, and the two flags differ between three-byte RGB output (false,
    // true) and four-byte BGRA output (true, false).
    ip::DebayerHQLinear8(w, h, Bytes(src.data, src.data + w * h), 1, expected, false, true);
    EXPECT_EQ(Pixels(hq), expected);
    EXPECT_EQ(Pixels(nn), expected);
    EXPECT_EQ(Pixels(edge), expected);
}

// Unlike 8-bit Bayer, a 16-bit source has no grey result for OFF.
TEST(ConvertBayer, SixteenBitIsDemosaicedFromHighBytesEvenWhenOff) {
    const int w = 24, h = 10;
    const Bytes raw = RandomBytes(2 * w * h, 2);
    const Image src = Source(w, h, BayerRG16, raw);
    Image dst;
    ASSERT_EQ(Convert(src, dst, RGB8, OFF), ZBK_OK);
    Bytes high(w * h);
    for (int i = 0; i < w * h; ++i) {
        // Samples lie low byte first, so the odd offsets hold the high bytes; the low bytes must
        // not influence the result.
        high[i] = raw[2 * i + 1];
    }
    Bytes expected(ip::Colour8Bytes(w, h, false));
    ip::DebayerHQLinear8(w, h, high, 1, expected, false, true);
    EXPECT_EQ(Pixels(dst), expected);
}

TEST(ConvertBayer, PackedWithOffGivesGreyOfTopBitsAndNoBGRA) {
    // Two samples 0x123 and 0x564 -> grey 0x12 and 0x56.
    const Image src = Source(2, 1, BayerGB12p, {0x23, 0x41, 0x56});
    Image dst;
    ASSERT_EQ(Convert(src, dst, RGB8, OFF), ZBK_OK);
    // Two samples share three bytes: the low half of 0x41 tops the first (0x123), its high half
    // ends the second (0x564). Grey keeps the upper eight of the twelve bits.
    EXPECT_EQ(Pixels(dst), (Bytes{0x12, 0x12, 0x12, 0x56, 0x56, 0x56}));
    EXPECT_EQ(dst.time_stamp, 111u);
    Image bgra;
    EXPECT_EQ(Convert(src, bgra, BGRa8, OFF), ZBK_ERROR_FORMAT_NOT_SUPPORTED);
    // The refused conversion has still copied the metadata.
    EXPECT_EQ(bgra.frame_num, 222u);
}

// Two steps are expected here: unpack to an 8-bit plane, then demosaic that plane. The source's
// metadata has to come through both, although the final step no longer reads the packed image.
TEST(ConvertBayer, PackedNestedConversionDemosaicsThePartner) {
    const int w = 40, h = 9;
    const Bytes packed = RandomBytes(w * h * 3 / 2, 3);
    const Image src = Source(w, h, BayerGR12p, packed);
    Image dst;
    ASSERT_EQ(Convert(src, dst, BGRa8, HQ_LINEAR), ZBK_OK);
    Bytes plane(w * h);
    ip::Unpack12pTo8(w, h, packed, plane);
    Bytes expected(ip::Colour8Bytes(w, h, true));
    ip::DebayerHQLinear8(w, h, plane, 3, expected, true, false);
    EXPECT_EQ(Pixels(dst), expected);
    EXPECT_EQ(dst.time_stamp, 111u);
    EXPECT_EQ(dst.frame_type, FT_IMAGE);
    EXPECT_EQ(dst.trigger_source, TRIG_SW);
}

// The destination starts with values of its own, 5 and 6. Bilinear must leave them, and the HQ
// conversion into the same image must then replace them, so the order of the two calls matters.
TEST(ConvertBayer, BilinearKeepsDestinationMetadataWhileOthersCopyIt) {
    const Image src = Source(8, 8, BayerBG8, RandomBytes(64, 4));
    Image dst;
    dst.time_stamp = 5;
    dst.frame_num = 6;
    ASSERT_EQ(Convert(src, dst, RGB8, BI_LINEAR), ZBK_OK);
    EXPECT_EQ(dst.time_stamp, 5u);
    EXPECT_EQ(dst.frame_num, 6u);
    ASSERT_EQ(Convert(src, dst, RGB8, HQ_LINEAR), ZBK_OK);
    EXPECT_EQ(dst.time_stamp, 111u);
    EXPECT_EQ(dst.frame_num, 222u);
}

// Scales by 255 / 4095 and cuts the fraction: 2048 gives 127.5, so 127. The sample 5000 is beyond
// twelve bits and would give 311, hence the clamp.
TEST(ConvertBayer, TwelveBitToItsEightBitPartnerClampsAt255) {
    const Image src = Source(4, 1, BayerGB12, Samples16({0, 2048, 4095, 5000}));
    Image dst;
    ASSERT_EQ(Convert(src, dst, BayerGB8, HQ_LINEAR), ZBK_OK);
    EXPECT_EQ(dst.pixel_format, BayerGB8);
    EXPECT_EQ(Pixels(dst), (Bytes{0, 127, 255, 255}));
}

// The samples keep their ten-bit scale in the RGB12 output: full scale stays 1023 and is not
// stretched to 4095. The same limit is applied to the kernel's values before comparing.
TEST(ConvertBayer, TenBitToTwelveBitColourIsLimitedTo1023) {
    const int w = 24, h = 8;
    std::vector<unsigned> samples(w * h);
    for (int i = 0; i < w * h; ++i) {
        samples[i] = (i % 3 == 0) ? 1023 : (i % 3 == 1 ? 0 : 700);
    }
    const Image src = Source(w, h, BayerRG10, Samples16(samples));
    Image dst;
    ASSERT_EQ(Convert(src, dst, RGB12, HQ_LINEAR), ZBK_OK);
    Bytes expected(ip::Colour16Bytes(w, h));
    ip::DebayerHQLinear16(w, h, Samples16(samples), 1, expected, true);
    for (std::size_t i = 0; i < expected.size(); i += 2) {
        const unsigned v = std::min(expected[i] | (expected[i + 1] << 8), 1023);
        ASSERT_EQ(dst.data[i] | (dst.data[i + 1] << 8), v) << i;
    }
}

// Mono10 scales by 255 / 1023 without a clamp: 1028 gives 256, which wraps to 0 in a byte. RGB12
// does clamp, so 65535 gives 255. Each RGB12 triple also comes out reversed for BGR8.
TEST(ConvertGrey, ScalingsOfTenAndTwelveBitSamples) {
    Image mono10 = Source(3, 1, Mono10, Samples16({1023, 1028, 512}));
    Image dst;
    ASSERT_EQ(Convert(mono10, dst, RGBa8, HQ_LINEAR), ZBK_OK);
    EXPECT_EQ(Pixels(dst), (Bytes{255, 255, 255, 255, 0, 0, 0, 255, 127, 127, 127, 255}));

    const Image rgb12 = Source(1, 2, RGB12, Samples16({4095, 4096, 0, 2048, 65535, 1}));
    ASSERT_EQ(Convert(rgb12, dst, BGR8, HQ_LINEAR), ZBK_OK);
    EXPECT_EQ(Pixels(dst), (Bytes{0, 255, 255, 0, 255, 127}));
}

// Grey is the plain average with the fraction cut: 10, 20, 31 sum to 61 and give 20. Alpha does
// not count towards it, is carried over between four-byte formats, and is 255 where the source has
// none. Sixteen-bit samples keep their high byte.
TEST(ConvertColour, ChannelOrdersAndGrey) {
    struct Case {
        PixelFormat from;
        Bytes in;
        PixelFormat to;
        Bytes out;
    };
    const Case cases[] = {
        {RGB8, {1, 2, 3}, BGR8, {3, 2, 1}},
        {RGB8, {1, 2, 3}, RGBa8, {1, 2, 3, 255}},
        {RGB8, {1, 2, 3}, BGRa8, {3, 2, 1, 255}},
        {BGR8, {1, 2, 3}, RGB8, {3, 2, 1}},
        {BGR8, {1, 2, 3}, RGBa8, {3, 2, 1, 255}},
        {BGR8, {1, 2, 3}, BGRa8, {1, 2, 3, 255}},
        {BGR8, {10, 20, 31}, Mono8, {20}},
        {RGBa8, {1, 2, 3, 4}, BGRa8, {3, 2, 1, 4}},
        {RGBa8, {1, 2, 3, 4}, BGR8, {3, 2, 1}},
        {RGBa8, {1, 2, 3, 4}, RGB8, {1, 2, 3}},
        {RGBa8, {255, 255, 254, 0}, Mono8, {254}},
        {BGRa8, {1, 2, 3, 4}, RGBa8, {3, 2, 1, 4}},
        {BGRa8, {1, 2, 3, 4}, BGR8, {1, 2, 3}},
        {BGRa8, {1, 2, 3, 4}, RGB8, {3, 2, 1}},
        {Mono8, {9}, RGBa8, {9, 9, 9, 255}},
        {Mono8, {9}, BGR8, {9, 9, 9}},
        {Coord3D_C8, {9}, RGBa8, {9, 9, 9, 255}},
        {Mono16, {0x34, 0x12}, RGB8, {0x12, 0x12, 0x12}},
        {Coord3D_C16, {0x34, 0x12}, RGBa8, {0x12, 0x12, 0x12, 255}},
    };
    for (const Case& c : cases) {
        const Image src = Source(1, 1, c.from, c.in);
        Image dst;
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        ASSERT_EQ(Convert(src, dst, c.to, HQ_LINEAR), ZBK_OK);
        EXPECT_EQ(dst.pixel_format, c.to);
        EXPECT_EQ(Pixels(dst), c.out);
    }
}

// Compares the four outputs with each other, so it proves channel order and not the colours
// themselves. The methods differ on purpose: they must not affect an NV12 source.
TEST(ConvertNV12, BGROrdersSwapTheRGBKernelOutput) {
    const int w = 40, h = 4;
    const Bytes nv12 = RandomBytes(w * h * 3 / 2, 5);
    for (PixelFormat f : {YUV420_NV12, YUV420_NV12_deprecated}) {
        const Image src = Source(w, h, f, nv12);
        Image rgb, bgr, rgba, bgra;
        ASSERT_EQ(Convert(src, rgb, RGB8, HQ_LINEAR), ZBK_OK);
        ASSERT_EQ(Convert(src, bgr, BGR8, OFF), ZBK_OK);
        ASSERT_EQ(Convert(src, rgba, RGBa8, BI_LINEAR), ZBK_OK);
        ASSERT_EQ(Convert(src, bgra, BGRa8, HQ_LINEAR), ZBK_OK);
        for (int i = 0; i < w * h; ++i) {
            for (int k = 0; k < 3; ++k) {
                // Index 2 - k mirrors the channels: blue, first in BGR, is third in RGB.
                ASSERT_EQ(bgr.data[3 * i + k], rgb.data[3 * i + 2 - k]);
                ASSERT_EQ(rgba.data[4 * i + k], rgb.data[3 * i + k]);
                ASSERT_EQ(bgra.data[4 * i + k], rgb.data[3 * i + 2 - k]);
            }
            ASSERT_EQ(bgra.data[4 * i + 3], 255);
        }
    }
}

// The destination starts fresh, so a null buffer and the format Mono8 mean that neither was
// touched, whatever target was asked for. Time stamp and frame number are taken over even so.
TEST(ConvertPairs, UnsupportedPairsCreateNothingButTakeMetadata) {
    struct Case {
        PixelFormat from;
        PixelFormat to;
        DebayerMethod method;
    };
    const Case cases[] = {
        {RGB8, Mono8, HQ_LINEAR},      {RGB8, RGB8, HQ_LINEAR},         {Mono8, BGRa8, HQ_LINEAR},
        {Mono8, Mono8, HQ_LINEAR},     {BGRa8, Mono8, HQ_LINEAR},       {BGR12, RGB8, HQ_LINEAR},
        {BayerRG8, RGB12, BI_LINEAR},  {BayerRG16, RGBa8, HQ_LINEAR},   {BayerRG12, BayerGB8, HQ_LINEAR},
        {BayerRG12, RGBa8, HQ_LINEAR}, {Mono12p, RGB8, HQ_LINEAR},      {Coord3D_C8, RGB8, HQ_LINEAR},
        {BayerRG8, BGRa8, OFF},        {YUV420_NV12, Mono8, HQ_LINEAR}, {BayerRG12p, BayerRG16, HQ_LINEAR},
        // Packed Bayer converts through its unpacked partner, which refuses this pair only there.
        {BayerRG12p, BGRa8, OFF},      {BayerGB12p, BGRa8, OFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        Image src;
        src.Create(4, 2, c.from, 0);
        std::memset(src.data, 0, src.data_size);
        src.time_stamp = 7;
        src.frame_num = 8;
        Image dst;
        EXPECT_EQ(Convert(src, dst, c.to, c.method), ZBK_ERROR_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(dst.data, nullptr);
        EXPECT_EQ(dst.pixel_format, Mono8);
        EXPECT_EQ(dst.time_stamp, 7u);
        EXPECT_EQ(dst.frame_num, 8u);
    }
}

// Here, unlike with an unsupported pair, even the metadata must stay. Both methods are tried
// because bilinear handles metadata differently from the others.
TEST(ConvertChecks, EmptySourceFailsAndLeavesDestinationAlone) {
    Image src;
    src.Create(0, 4, BayerRG8, 0);
    Image dst;
    dst.Create(2, 2, RGB8, 0);
    dst.time_stamp = 9;
    unsigned char* before = dst.data;
    EXPECT_EQ(Convert(src, dst, RGB8, HQ_LINEAR), ZBK_ERROR_FAILED);
    EXPECT_EQ(Convert(src, dst, RGB8, BI_LINEAR), ZBK_ERROR_FAILED);
    EXPECT_EQ(dst.data, before);
    EXPECT_EQ(dst.width, 2);
    EXPECT_EQ(dst.time_stamp, 9u);
}

// Converting in place could not work for this pair: 16 bytes of Bayer become 48 of RGB. The source
// must come out of both refusals unchanged.
TEST(ConvertChecks, SameImageOrNoDestinationIsRejected) {
    Image img = Source(4, 4, BayerRG8, RandomBytes(16, 6));
    EXPECT_EQ(img.Convert(&img, RGB8, HQ_LINEAR).GetType(), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(img.Convert(nullptr, RGB8, BI_LINEAR).GetType(), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(img.pixel_format, BayerRG8);
    EXPECT_EQ(img.data_size, 16u);
}

TEST(ConvertChecks, ShortSourceBufferIsRejectedOnEveryPath) {
    // A source whose geometry was changed without its buffer: reading by width x height would run past it.
    for (DebayerMethod m : {HQ_LINEAR, BI_LINEAR}) {
        for (PixelFormat f : {BayerRG8, BayerRG12p, YUV420_NV12, RGB8}) {
            SCOPED_TRACE(std::to_string(f) + " method " + std::to_string(m));
            Image src;
            src.Create(8, 8, f, 0);
            std::memset(src.data, 0, src.data_size);
            // For BayerRG8 the image now claims 64 x 8 = 512 bytes but holds 64. The refusal must
            // come before the destination gets a buffer.
            src.width = 64;
            Image dst;
            EXPECT_EQ(Convert(src, dst, RGBa8, m), ZBK_ERROR_BUFFER_TOO_SMALL);
            EXPECT_EQ(dst.data, nullptr);
        }
    }
}

// Fields are set by hand without Create, so no pixels stand behind the 16 x 8 the image claims.
TEST(ConvertChecks, GeometryWithoutBufferIsRejected) {
    Image src;
    src.width = 16;
    src.height = 8;
    src.bpp = 8;
    src.pixel_format = BayerGR8;
    Image dst;
    EXPECT_EQ(Convert(src, dst, RGB8, HQ_LINEAR), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Convert(src, dst, RGB8, BI_LINEAR), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(dst.data, nullptr);
}

// Both conversions need 64 x 16 x 3 = 3072 bytes, so the second must keep the first one's buffer
// even though the method changes.
TEST(ConvertChecks, RepeatedConversionReusesTheDestinationBuffer) {
    const Image src = Source(64, 16, BayerBG8, RandomBytes(64 * 16, 8));
    Image dst;
    ASSERT_EQ(Convert(src, dst, BGR8, HQ_LINEAR), ZBK_OK);
    unsigned char* buffer = dst.data;
    ASSERT_EQ(Convert(src, dst, BGR8, BI_LINEAR), ZBK_OK);
    EXPECT_EQ(dst.data, buffer);
}

}  // namespace
}  // namespace zembrak::CameraAPI
