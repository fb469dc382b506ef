/*
 * Checks the sixteen thermal palettes and the mapping of 16-bit samples to RGBa8 pixels. Most
 * mapping tests build a THERMAL16 source, run it through ApplyColorMap and compare single pixels
 * with literal colours or with entries of the palette table. Because the table then supplies the
 * expected values, separate tests pin its sizes, some of its colours and its smoothness. One test
 * calls the mapping step directly to choose the range itself, and the last renders all palettes
 * into a PNG in the build directory.
 */
#include "ZembrakCameraAPI/ThermalUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/ThermalPaletteTable.h"
#include "ZembrakCameraAPI/imaging/internal/ThermalUtil_impl.h"
#include "platform/ByteOrder.h"

namespace zembrak::CameraAPI {
namespace {

using RGBA = std::array<unsigned, 4>;

// Gives a plain int, so results compare directly with the int codes in the refusal table.
int ResultOf(Error error) {
    return error.GetType();
}

// A THERMAL16 image holding the samples big-endian, one row.
Image ThermalRow(const std::vector<uint16_t>& samples, int height = 1) {
    Image image;
    // The sample count must be a multiple of height: 6 samples with height 2 give 3 x 2. With a
    // remainder the width is cut down and the loop below would write past the image.
    const int width = static_cast<int>(samples.size()) / height;
    image.Create(width, height, THERMAL16, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Splitting by shifts gives the same bytes on any host: 1000 is 0x03E8 and is stored as 03
        // E8.
        image.data[2 * i] = static_cast<unsigned char>(samples[i] >> 8);
        image.data[2 * i + 1] = static_cast<unsigned char>(samples[i] & 0xFF);
    }
    return image;
}

// The index counts pixels across row ends, so pixel 3 of a 3 x 2 image starts the second row at
// byte 12. It is not checked against the image size.
RGBA PixelAt(const Image& image, int index) {
    const unsigned char* p = image.data + 4 * index;
    return {p[0], p[1], p[2], p[3]};
}

// The table stores three bytes per colour and no alpha, so alpha is added here. Find returns null
// for a value outside the enumeration, so the map must be one of the sixteen.
RGBA PaletteColour(ThermalColorMap map, std::size_t index, unsigned alpha = 255) {
    const auto colors = ThermalPaletteTable::Find(map)->colors;
    return {colors[3 * index], colors[3 * index + 1], colors[3 * index + 2], alpha};
}

std::size_t ColourCount(ThermalColorMap map) {
    return ThermalPaletteTable::Find(map)->colors.size() / 3;
}

// Relative luminance (BT.709 weights) of a palette colour.
double Luminance(ThermalColorMap map, std::size_t index) {
    // The weights add up to 1, so a grey of level i has luminance i.
    const auto c = PaletteColour(map, index);
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

TEST(ThermalPalettes, TableHasSixteenPalettesOfTheirSizes) {
    const std::array<std::size_t, 16> counts = {256, 256, 256, 256, 224, 224, 240, 224,
                                                224, 224, 192, 224, 224, 240, 224, 256};
    const auto palettes = ThermalPaletteTable::Palettes();
    ASSERT_EQ(palettes.size(), 16u);
    for (int map = 0; map < 16; ++map) {
        // The position in the table must equal the enumeration value, not just the set of maps.
        EXPECT_EQ(palettes[map].map, map);
        // Sizes are in bytes, three per colour: the palette with 192 colours holds 576.
        EXPECT_EQ(palettes[map].colors.size(), 3 * counts[map]) << "map " << map;
    }
    // The values just beyond either end of the enumeration must give null, not a neighbouring
    // palette.
    EXPECT_EQ(ThermalPaletteTable::Find(static_cast<ThermalColorMap>(16)), nullptr);
    EXPECT_EQ(ThermalPaletteTable::Find(static_cast<ThermalColorMap>(-1)), nullptr);
}

// Literal colours anchor the table. Tests that take their expected colour from PaletteColour would
// still pass if an entry were wrong.
TEST(ThermalPalettes, FixedRowsAndEndPoints) {
    for (unsigned i = 0; i < 256; ++i) {
        EXPECT_EQ(PaletteColour(GrayScale, i), (RGBA{i, i, i, 255}));
    }
    EXPECT_EQ(PaletteColour(WhiteHot, 0), (RGBA{16, 16, 16, 255}));
    EXPECT_EQ(PaletteColour(WhiteHot, 223), (RGBA{235, 235, 235, 255}));
    EXPECT_EQ(PaletteColour(BlackHot, 0), (RGBA{235, 235, 235, 255}));
    EXPECT_EQ(PaletteColour(BlackHot, 239), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(PaletteColour(IronBlack, 0), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(PaletteColour(IronBlack, 255), (RGBA{255, 255, 24, 255}));
    EXPECT_EQ(PaletteColour(Rainbow, 0), (RGBA{1, 3, 74, 255}));
    EXPECT_EQ(PaletteColour(Rainbow, 255), (RGBA{255, 233, 208, 255}));
    for (ThermalColorMap grey : {WhiteHot, BlackHot}) {
        for (std::size_t i = 0; i < ColourCount(grey); ++i) {
            const auto c = PaletteColour(grey, i);
            EXPECT_TRUE(c[0] == c[1] && c[1] == c[2]) << "map " << grey << " colour " << i;
        }
    }
}

// Palettes whose names promise a lightness scale get brighter (BlackHot: darker) from cold to hot; the
// white marker that opens IronBlack (its first eleven colours) is left out.
TEST(ThermalPalettes, LightnessScalesAreMonotonic) {
    struct Case {
        ThermalColorMap map;
        std::size_t first;
        bool rising;
    };
    for (const Case& c :
         {Case{GrayScale, 0, true}, Case{WhiteHot, 0, true}, Case{BlackHot, 0, false},
          Case{IronBlack, 11, true}, Case{GlowBow, 0, true}, Case{Lava, 0, true}, Case{Arctic, 0, true}}) {
        // Each colour is compared with the one before it, so IronBlack starts with colour 12
        // against 11 and the step out of its white marker is never measured.
        for (std::size_t i = c.first + 1; i < ColourCount(c.map); ++i) {
            const double step = Luminance(c.map, i) - Luminance(c.map, i - 1);
            // Half a level of slack allows for channels rounded to whole numbers: losing one level
            // of red (-0.2126) passes, losing one of green (-0.7152) does not.
            EXPECT_TRUE(c.rising ? step >= -0.5 : step <= 0.5) << "map " << c.map << " colour " << i;
        }
    }
}

TEST(ThermalPalettes, SmoothPalettesHaveNoJumps) {
    // Four of the sixteen maps are not held to this limit, among them IronBlack, whose white
    // marker ends in the middle of the palette.
    for (ThermalColorMap map : {Rainbow, DoubleRainbow, GrayScale, Arctic, BlackHot, WhiteHot, BlueRed,
                                GrayRed, GlowBow, Lava, Medical, Wheel2}) {
        for (std::size_t i = 1; i < ColourCount(map); ++i) {
            const auto a = PaletteColour(map, i - 1);
            const auto b = PaletteColour(map, i);
            for (int channel = 0; channel < 3; ++channel) {
                // The casts are needed because the channels are unsigned: 10 - 12 would wrap to a
                // huge value instead of giving -2.
                EXPECT_LE(std::abs(static_cast<int>(a[channel]) - static_cast<int>(b[channel])), 40)
                    << "map " << map << " colour " << i;
            }
        }
    }
}

TEST(ThermalApply, GrayScaleStretchesTheImageRange) {
    // The range spans exactly 255 steps, so each sample's distance from the minimum is its grey
    // level: 1128 - 1000 gives 128.
    Image src = ThermalRow({1000, 1128, 1255});
    Image dst;
    ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&src, &dst, GrayScale)), ZBK_OK);
    EXPECT_EQ(dst.width, 3);
    EXPECT_EQ(dst.height, 1);
    EXPECT_EQ(dst.pixel_format, RGBa8);
    EXPECT_EQ(dst.bpp, 32);
    EXPECT_EQ(dst.data_size, 12u);
    EXPECT_EQ(dst.payload_type, PT_IMAGE);
    EXPECT_EQ(PixelAt(dst, 0), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(PixelAt(dst, 1), (RGBA{128, 128, 128, 255}));
    EXPECT_EQ(PixelAt(dst, 2), (RGBA{255, 255, 255, 255}));
}

TEST(ThermalApply, SamplesAreBigEndian) {
    // Bytes 01 02 are the sample 258 and 00 FF is 255; read little-endian they would be 513 and 65280.
    Image src;
    src.Create(3, 1, THERMAL16, 0);
    // The zero sample fixes the minimum at 0, which leaves 258 as the maximum. With the bytes
    // swapped, pixel 2 would be the brightest and pixel 1 would come out near black, at 513 * 255
    // / 65280 = 2.
    const unsigned char bytes[] = {0x00, 0x00, 0x01, 0x02, 0x00, 0xFF};
    src.Copy(bytes, sizeof bytes);
    Image dst;
    ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&src, &dst, GrayScale)), ZBK_OK);
    EXPECT_EQ(PixelAt(dst, 1), (RGBA{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(dst, 2), (RGBA{252, 252, 252, 255}));  // 255 * 255 / 258, truncated
}

TEST(ThermalApply, ConstantImageTakesFirstColourAndRangeEndsReachBothEnds) {
    // Minimum and maximum are equal here, so there is no span to scale by; the first colour is the
    // agreed answer.
    Image flat = ThermalRow(std::vector<uint16_t>(6, 4242), 2);
    Image ramp = ThermalRow({0, 65535, 30000, 12345});
    for (int value = 0; value < 16; ++value) {
        const auto map = static_cast<ThermalColorMap>(value);
        Image dst;
        ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&flat, &dst, map)), ZBK_OK);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(PixelAt(dst, i), PaletteColour(map, 0)) << "map " << value;
        }
        // The same destination is reused, so it must also change from 3 x 2 to 4 x 1.
        ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&ramp, &dst, map)), ZBK_OK);
        EXPECT_EQ(PixelAt(dst, 0), PaletteColour(map, 0)) << "map " << value;
        EXPECT_EQ(PixelAt(dst, 1), PaletteColour(map, ColourCount(map) - 1)) << "map " << value;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(PixelAt(dst, i)[3], 255u);
        }
    }
    Image dst;
    // IronBlack opens with its white marker, so a constant image comes out white in this map.
    ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&flat, &dst, IronBlack)), ZBK_OK);
    EXPECT_EQ(PixelAt(dst, 0), (RGBA{255, 255, 255, 255}));
}

// The colours are mapped in a second pass over the source, after its range was read in a first; when
// another thread writes the source in between, samples fall outside that range. They take the nearer
// end colour; before, they indexed past the lookup table. Both the lookup path (narrow range) and the
// per-pixel path (range wider than the image) are covered.
TEST(ThermalApply, SamplesOutsideTheReadRangeTakeTheEndColours) {
    struct Case {
        uint16_t minimum;
        uint16_t maximum;
        std::vector<int> firstColour;  // pixels at or below the minimum
        std::vector<int> lastColour;   // pixels at or above the maximum
    };
    // Samples lie below, on, inside and above the ranges. Those strictly inside, such as 1001 at
    // index 3, are in neither list, so their colour is not checked.
    const std::vector<uint16_t> samples = {0, 999, 1000, 1001, 1002, 1003, 65535, 1000};
    const std::vector<Case> cases = {
        {1000, 1002, {0, 1, 2, 7}, {4, 5, 6}},
        {1000, 60000, {0, 1, 2, 7}, {6}},
    };
    const RGBA first = PaletteColour(Rainbow, 0);
    const RGBA last = PaletteColour(Rainbow, ColourCount(Rainbow) - 1);
    for (const Case& c : cases) {
        const Image src = ThermalRow(samples);
        std::vector<unsigned char> dst(4 * samples.size());
        // ApplyColorMap takes the range from the samples themselves, so only a direct call can
        // pass one that they exceed. The destination needs four bytes per sample.
        ThermalUtil_impl::MapOverRange(samples.size(), src.data, dst.data(), Rainbow, c.minimum, c.maximum);
        const auto pixel = [&dst](int i) {
            return RGBA{dst[4 * i], dst[4 * i + 1], dst[4 * i + 2], dst[4 * i + 3]};
        };
        for (int i : c.firstColour) {
            EXPECT_EQ(pixel(i), first) << "range " << c.minimum << ".." << c.maximum << " pixel " << i;
        }
        for (int i : c.lastColour) {
            EXPECT_EQ(pixel(i), last) << "range " << c.minimum << ".." << c.maximum << " pixel " << i;
        }
    }
}

// The source's time stamp and frame number must not be carried over: the destination keeps its own
// 5 and 0.
TEST(ThermalApply, DestinationKeepsOnlyWhatCreateSets) {
    Image src = ThermalRow({1, 2, 3, 4}, 2);
    src.time_stamp = 99;
    src.frame_num = 7;
    Image dst;
    dst.time_stamp = 5;
    ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&src, &dst, Medical)), ZBK_OK);
    EXPECT_EQ(dst.time_stamp, 5u);
    EXPECT_EQ(dst.frame_num, 0u);
    EXPECT_EQ(dst.width, 2);
    EXPECT_EQ(dst.height, 2);
}

// With no samples there is no minimum or maximum, yet the call must succeed and still set the
// format.
TEST(ThermalApply, EmptySourceGivesEmptyRGBAImage) {
    Image src;
    src.Create(0, 0, THERMAL16, 0);
    Image dst;
    ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&src, &dst, Rainbow)), ZBK_OK);
    EXPECT_EQ(dst.pixel_format, RGBa8);
    EXPECT_EQ(dst.data_size, 0u);
    EXPECT_EQ(dst.width, 0);
}

TEST(ThermalApply, RefusalsLeaveTheDestinationUnchanged) {
    Image thermal = ThermalRow({1, 2, 3, 4});
    Image mono;
    // Mono16 also has 16 bits per pixel, so this refusal must come from the format and not from
    // the buffer size.
    mono.Create(4, 1, Mono16, 0);
    Image shrunk = ThermalRow({1, 2, 3, 4});
    shrunk.Create(6u, 0u, PT_IMAGE);  // the buffer now holds 3 samples for a 4-sample geometry
    // Now only one sample is left. The case relies on the byte-count Create keeping the 4 x 1
    // THERMAL16 geometry; otherwise a different error would be returned.
    shrunk.Create(2u, 0u, PT_IMAGE);
    Image dst;
    dst.Create(3, 3, Mono8, 0);
    // Remembering the address shows whether a refused call reallocated the buffer.
    const unsigned char* buffer = dst.data;

    struct Case {
        Image* src;
        Image* dst;
        // Held as int so that the table can carry 16 and -1, which lie outside the enumeration.
        int map;
        int expected;
    };
    const Case cases[] = {
        {nullptr, &dst, GrayScale, ZBK_ERROR_INVALID_ARGUMENT},
        {&thermal, nullptr, GrayScale, ZBK_ERROR_INVALID_ARGUMENT},
        {&mono, &dst, GrayScale, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {&thermal, &dst, 16, ZBK_ERROR_INVALID_ARGUMENT},
        {&thermal, &dst, -1, ZBK_ERROR_INVALID_ARGUMENT},
        {&thermal, &thermal, GrayScale, ZBK_ERROR_INVALID_ARGUMENT},
        {&shrunk, &dst, GrayScale, ZBK_ERROR_BUFFER_TOO_SMALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResultOf(ThermalUtil::ApplyColorMap(c.src, c.dst, static_cast<ThermalColorMap>(c.map))),
                  c.expected);
        EXPECT_EQ(dst.data, buffer);
        EXPECT_EQ(dst.pixel_format, Mono8);
        EXPECT_EQ(dst.width, 3);
    }
    // In the in-place case this image was the destination, which the checks on dst do not cover.
    EXPECT_EQ(thermal.pixel_format, THERMAL16);
    EXPECT_EQ(thermal.width, 4);
}

TEST(ThermalApply, RefusesSourcesWhoseColourImageWouldNotFit) {
    // 8192 x 8193 samples fit their 134 MB buffer, but 32 bits per RGBa8 pixel exceed the 32-bit size.
    Image src;
    // The buffer is made by byte count and the geometry set by hand. 67,117,056 pixels of 32 bits
    // are 2,147,745,792 bits, just over the signed 32-bit maximum of 2,147,483,647.
    src.Create(2u * 8192u * 8193u, 0u, PT_IMAGE);
    src.width = 8192;
    src.height = 8193;
    src.pixel_format = THERMAL16;
    Image dst;
    EXPECT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&src, &dst, GrayScale)), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(dst.data, nullptr);
}

// A minimal PNG writer (8-bit RGBA, zlib "stored" blocks) so that the contact sheet needs no library.
class PNGWriter {
public:
    // Builds the scanlines, wraps them in a zlib stream, and puts that into the IDAT chunk between
    // IHDR and IEND. The vector must hold 4 * width * height bytes, rows top to bottom without
    // padding.
    static bool Write(const std::string& path, int width, int height,
                      const std::vector<unsigned char>& rgba) {
        std::vector<unsigned char> raw;
        for (int y = 0; y < height; ++y) {
            raw.push_back(0);  // filter: none
            raw.insert(raw.end(), rgba.begin() + 4LL * width * y, rgba.begin() + 4LL * width * (y + 1));
        }
        // The zlib header: deflate with a 32K window and no preset dictionary. As a big-endian
        // number the two bytes must be divisible by 31, and 0x7801 is 31 * 991.
        std::vector<unsigned char> zlib = {0x78, 0x01};
        // A stored block has a 16-bit length, hence at most 65535 bytes. The contact sheet's
        // 917,952 bytes take 15 blocks, the last with 462. The offset == 0 test gives empty input
        // its one required final block.
        for (std::size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
            const std::size_t length = std::min<std::size_t>(65535, raw.size() - offset);
            const bool last = offset + length >= raw.size();
            // Bit 0 marks the final block and the two type bits stay 0 for "stored"; the rest pads
            // to a whole byte.
            zlib.push_back(last ? 1 : 0);
            platform::AppendLE16(zlib, static_cast<uint16_t>(length));
            // The format repeats the length as its one's complement so that a reader can detect a
            // damaged block header.
            platform::AppendLE16(zlib, static_cast<uint16_t>(~length));
            zlib.insert(zlib.end(), raw.begin() + offset, raw.begin() + offset + length);
            if (last) {
                break;
            }
        }
        // The checksum covers the uncompressed scanlines, filter bytes included, and is
        // big-endian, unlike the block lengths.
        platform::AppendBE32(zlib, Adler32(raw));

        std::vector<unsigned char> header;
        platform::AppendBE32(header, static_cast<uint32_t>(width));
        platform::AppendBE32(header, static_cast<uint32_t>(height));
        // Eight bits per channel, colour type 6 (RGBA), then the standard compression and filter
        // methods and no interlacing.
        header.insert(header.end(), {8, 6, 0, 0, 0});

        std::vector<unsigned char> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        AppendChunk(file, "IHDR", header);
        AppendChunk(file, "IDAT", zlib);
        AppendChunk(file, "IEND", {});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        return static_cast<bool>(out);
    }

private:
    // Reducing after every byte keeps both sums below 65521, so each fits its 16-bit half. The
    // single byte 0x61 gives a = b = 98, hence 0x00620062.
    static uint32_t Adler32(const std::vector<unsigned char>& bytes) {
        uint32_t a = 1, b = 0;
        for (unsigned char byte : bytes) {
            a = (a + byte) % 65521;
            b = (b + a) % 65521;
        }
        return (b << 16) | a;
    }
    static uint32_t CRC32(const std::vector<unsigned char>& bytes) {
        uint32_t crc = 0xFFFFFFFF;
        for (unsigned char byte : bytes) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                // The subtraction turns the low bit into a mask of all ones or all zeros, so the
                // polynomial is applied only when a 1 is shifted out.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
            }
        }
        return ~crc;
    }
    // The length field counts the body alone, while the CRC covers type and body. IEND thus has
    // length 0 but still a CRC over its four letters, and type must point to at least four
    // characters.
    static void AppendChunk(std::vector<unsigned char>& file, const char* type,
                            const std::vector<unsigned char>& body) {
        platform::AppendBE32(file, static_cast<uint32_t>(body.size()));
        std::vector<unsigned char> typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        file.insert(file.end(), typed.begin(), typed.end());
        platform::AppendBE32(file, CRC32(typed));
    }
};

// Writes build/thermal_palettes.png: one band per colour map, top to bottom in enumeration order, each
// rendered through ApplyColorMap from a horizontal ramp, so a person can judge the palettes by eye.
TEST(ThermalContactSheet, WritesAllPalettesAsPNG) {
    constexpr int kWidth = 512;
    constexpr int kBand = 24;
    constexpr int kGap = 4;
    std::vector<uint16_t> ramp(kWidth);
    for (int x = 0; x < kWidth; ++x) {
        // The ramp runs from 20000 to 25110, within 16 bits; only its span matters, because the
        // mapping stretches it over the whole palette.
        ramp[x] = static_cast<uint16_t>(20000 + x * 10);
    }
    const Image src = ThermalRow(ramp);
    const int height = 16 * (kBand + kGap);
    std::vector<unsigned char> sheet(4ULL * kWidth * height, 0);
    for (int value = 0; value < 16; ++value) {
        Image row = src;
        Image dst;
        ASSERT_EQ(ResultOf(ThermalUtil::ApplyColorMap(&row, &dst, static_cast<ThermalColorMap>(value))),
                  ZBK_OK);
        for (int y = 0; y < kBand; ++y) {
            std::copy(dst.data, dst.data + 4 * kWidth,
                      sheet.begin() + 4LL * kWidth * (value * (kBand + kGap) + y));
        }
        for (int y = kBand; y < kBand + kGap; ++y) {  // opaque dark separator
            for (int x = 0; x < kWidth; ++x) {
                // The sheet starts as all zeros, which is transparent black; setting only the
                // alpha byte makes the gap opaque.
                sheet[4LL * (kWidth * (value * (kBand + kGap) + y) + x) + 3] = 255;
            }
        }
    }
    const std::string path = std::string(ZBK_BINARY_DIR) + "/thermal_palettes.png";
    ASSERT_TRUE(PNGWriter::Write(path, kWidth, height, sheet));
    std::ifstream check(path, std::ios::binary | std::ios::ate);
    // Stored blocks do not compress, so the file must be larger than its 917,504 pixel bytes.
    // Opening at the end makes tellg the file size, and a failed open gives -1.
    EXPECT_GT(check.tellg(), 4LL * kWidth * height);
}

}  // namespace
}  // namespace zembrak::CameraAPI
