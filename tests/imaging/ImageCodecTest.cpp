/*
 * Checks the in-memory BMP and TIFF writers and the BMP reader against byte layouts worked out by
 * hand. For BMP, BuildFile turns pixels into file bytes, Parse turns a header into a Layout, and
 * CopyRows uses that Layout to recover the rows top first without padding, so Parse has to succeed
 * before the Layout is used. CheckGreyLevels then judges an 8-bit file's colour table together
 * with its decoded pixels. The TIFF tests read directory entries at computed offsets instead of
 * parsing. Headers for the parser's failure cases are assembled directly, so that they can hold
 * values the writer would refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/BMPCodec.h"
#include "ZembrakCameraAPI/imaging/internal/TIFFCodec.h"
#include "platform/ByteOrder.h"

using namespace zembrak::CameraAPI;
using zembrak::platform::LoadLE16;
using zembrak::platform::LoadLE32;
using zembrak::platform::StoreLE16;
using zembrak::platform::StoreLE32;

namespace {

// Consecutive bytes make a swapped row or shifted column show up in a comparison. The count wraps
// after 255, so Ramp(15, 250) gives 250 to 255 and then 0 to 8.
std::vector<std::uint8_t> Ramp(std::size_t n, std::uint8_t start = 1) {
    std::vector<std::uint8_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

// A minimal BMP header over `pixelBytes` bytes of rows, for parser cases.
std::vector<std::uint8_t> BMPFile(std::int32_t width, std::int32_t heightField, std::uint16_t bits,
                                  std::uint32_t offset, std::size_t pixelBytes) {
    // Zero fill leaves the compression field at 30 and the colours-used field at 46 at zero, which
    // means plain rows and, at 8 bits, a full table of 256 entries.
    std::vector<std::uint8_t> f(offset + pixelBytes, 0);
    f.resize(std::max<std::size_t>(f.size(), BMPCodec::kHeaderSize));
    f[0] = 'B';
    f[1] = 'M';
    StoreLE32(f.data() + 2, std::uint32_t(f.size()));
    StoreLE32(f.data() + 10, offset);
    StoreLE32(f.data() + 14, 40);
    StoreLE32(f.data() + 18, std::uint32_t(width));
    // A negative height marks top-down rows; the cast keeps its two's complement bits, so -2 is
    // stored as 0xFFFFFFFE.
    StoreLE32(f.data() + 22, std::uint32_t(heightField));
    StoreLE16(f.data() + 26, 1);
    StoreLE16(f.data() + 28, bits);
    return f;
}

// The pixels of a file that Parse accepted with `layout`, top row first.
std::vector<std::uint8_t> Decoded(std::span<const std::uint8_t> file, const BMPCodec::Layout& layout) {
    // dataSize counts the rows without padding. The subspan below needs pixelOffset to lie inside
    // the file, so callers assert that Parse returned Ok first.
    std::vector<std::uint8_t> pixels(layout.dataSize);
    BMPCodec::CopyRows(file.subspan(layout.pixelOffset), layout, pixels);
    return pixels;
}

}  // namespace

TEST(BMPCodecTest, FourByTwoBGRFileMatchesByteLiteral) {
    // Four pixels of three bytes make a 12-byte row, already a multiple of four, so nothing is
    // padded and the file takes 54 + 2 * 12 = 78 bytes.
    const auto pixels = Ramp(24);  // row 0: 1..12, row 1: 13..24
    std::vector<std::uint8_t> file;
    ASSERT_EQ(BMPCodec::BuildFile(pixels, 4, 2, 24, file), BMPCodec::Status::Ok);
    const std::vector<std::uint8_t> header = {
        'B',  'M',  78, 0, 0,    0,           // signature, file size
        0,    0,    0,  0,                    // reserved
        54,   0,    0,  0,                    // pixel offset
        40,   0,    0,  0,                    // info header size
        4,    0,    0,  0, 2,    0,    0, 0,  // width, height (bottom-up)
        1,    0,    24, 0,                    // planes, bit count
        0,    0,    0,  0,                    // no compression
        24,   0,    0,  0,                    // image size
        0x12, 0x0B, 0,  0, 0x12, 0x0B, 0, 0,  // 2834 pixels per metre, twice
        0,    0,    0,  0, 0,    0,    0, 0,  // colours used, important colours
    };
    ASSERT_EQ(file.size(), 78u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 54), header);
    // Bottom row first.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.begin() + 66), Ramp(12, 13));
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 66, file.end()), Ramp(12, 1));
}

TEST(BMPCodecTest, RowsArePaddedToFourBytesWithZeros) {
    const auto pixels = Ramp(9 * 2);  // 3 x 2, 24 bit
    std::vector<std::uint8_t> file;
    ASSERT_EQ(BMPCodec::BuildFile(pixels, 3, 2, 24, file), BMPCodec::Status::Ok);
    // A row holds 3 * 3 = 9 bytes and is padded to 12; the image-size field at 34 counts the
    // padding too.
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(LoadLE32(file.data() + 34), 24u);
    for (int row = 0; row < 2; ++row) {
        for (int pad = 9; pad < 12; ++pad) {
            EXPECT_EQ(file[54 + row * 12 + pad], 0) << row << "/" << pad;
        }
    }
    BMPCodec::Layout layout;
    ASSERT_EQ(BMPCodec::Parse(file, layout), BMPCodec::Status::Ok);
    EXPECT_EQ(layout.stride, 12u);
    EXPECT_EQ(layout.rowBytes, 9u);
    EXPECT_EQ(Decoded(file, layout), pixels);
}

TEST(BMPCodecTest, OneBytePerPixelGetsGreyPalette) {
    const auto pixels = Ramp(5 * 3);
    std::vector<std::uint8_t> file;
    ASSERT_EQ(BMPCodec::BuildFile(pixels, 5, 3, 8, file), BMPCodec::Status::Ok);
    // The table of 256 four-byte entries follows the 54 header bytes, so the pixels start at 54 +
    // 1024 = 1078. Rows of 5 bytes are padded to 8.
    EXPECT_EQ(LoadLE32(file.data() + 10), 1078u);
    EXPECT_EQ(LoadLE32(file.data() + 46), 256u);
    EXPECT_EQ(file.size(), 1078u + 8u * 3u);
    for (int i : {0, 1, 127, 255}) {
        const std::uint8_t* entry = file.data() + 54 + 4 * i;
        EXPECT_EQ(entry[0], i);
        EXPECT_EQ(entry[1], i);
        EXPECT_EQ(entry[2], i);
        EXPECT_EQ(entry[3], 0);
    }
}

// What the writer makes of one byte per pixel is what the reader takes as grey levels, pixels unchanged.
TEST(BMPCodecTest, EightBitFileOfTheWriterReadsBackAsGreyLevels) {
    const auto pixels = Ramp(5 * 3, 250);  // 250 to 255, then 0 to 8
    std::vector<std::uint8_t> file;
    ASSERT_EQ(BMPCodec::BuildFile(pixels, 5, 3, 8, file), BMPCodec::Status::Ok);
    BMPCodec::Layout layout;
    ASSERT_EQ(BMPCodec::Parse(file, layout), BMPCodec::Status::Ok);
    EXPECT_EQ(layout.paletteOffset, 54u);
    EXPECT_EQ(layout.paletteEntries, 256u);
    const auto back = Decoded(file, layout);
    EXPECT_EQ(back, pixels);
    // The check gets only the table's bytes, 256 * 4 = 1024 of them. The 1020 bytes tried next
    // hold 255 entries where the layout claims 256.
    EXPECT_EQ(BMPCodec::CheckGreyLevels(std::span(file).subspan(layout.paletteOffset, 1024), layout, back),
              BMPCodec::Status::Ok);
    // A palette short of what the layout says is no grey table either.
    EXPECT_EQ(BMPCodec::CheckGreyLevels(std::span(file).subspan(layout.paletteOffset, 1020), layout, back),
              BMPCodec::Status::Malformed);
    // Other depths have no table to judge.
    ASSERT_EQ(BMPCodec::BuildFile(Ramp(5 * 3 * 3), 5, 3, 24, file), BMPCodec::Status::Ok);
    // The layout still holds the 8-bit file's values, so Parse has to set paletteEntries back to 0
    // rather than leave the old 256.
    ASSERT_EQ(BMPCodec::Parse(file, layout), BMPCodec::Status::Ok);
    EXPECT_EQ(layout.paletteEntries, 0u);
}

TEST(BMPCodecTest, WriterRefusesUnsupportedDepthsAndShortBuffers) {
    std::vector<std::uint8_t> file;
    const auto pixels = Ramp(64);
    // 64 bytes are plenty for 2 x 2 pixels, so only the depth can cause these refusals. The parser
    // accepts 16 bits, the writer does not.
    EXPECT_EQ(BMPCodec::BuildFile(pixels, 2, 2, 16, file), BMPCodec::Status::Unsupported);
    EXPECT_EQ(BMPCodec::BuildFile(pixels, 2, 2, 0, file), BMPCodec::Status::Unsupported);
    // This needs exactly the 64 bytes given (4 * 4 * 4); the next case needs 5 * 4 * 4 = 80.
    EXPECT_EQ(BMPCodec::BuildFile(pixels, 4, 4, 32, file), BMPCodec::Status::Ok);
    EXPECT_EQ(BMPCodec::BuildFile(pixels, 5, 4, 32, file), BMPCodec::Status::Malformed);
    EXPECT_EQ(BMPCodec::BuildFile(pixels, -1, 4, 24, file), BMPCodec::Status::Malformed);
}

TEST(BMPCodecTest, TopDownRowsKeepFileOrder) {
    auto file = BMPFile(2, -2, 8, 1078, 8);  // after a colour table of 256 entries
    const std::uint8_t rows[8] = {1, 2, 0, 0, 3, 4, 0, 0};
    std::copy(rows, rows + 8, file.begin() + 1078);
    BMPCodec::Layout layout;
    ASSERT_EQ(BMPCodec::Parse(file, layout), BMPCodec::Status::Ok);
    EXPECT_TRUE(layout.topDown);
    EXPECT_EQ(layout.height, 2);
    std::vector<std::uint8_t> back(layout.dataSize);
    BMPCodec::CopyRows(std::span(file).subspan(layout.pixelOffset), layout, back);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{1, 2, 3, 4}));

    // Only the sign of the height field changes, so the two rows swap while `back`, still 4 bytes
    // long, fits the new layout.
    StoreLE32(file.data() + 22, 2);  // the same rows bottom-up
    ASSERT_EQ(BMPCodec::Parse(file, layout), BMPCodec::Status::Ok);
    BMPCodec::CopyRows(std::span(file).subspan(layout.pixelOffset), layout, back);
    EXPECT_EQ(back, (std::vector<std::uint8_t>{3, 4, 1, 2}));
}

TEST(BMPCodecTest, ParserRejectsHeadersThatContradictTheFile) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        BMPCodec::Status expected;
    };
    // Rows of 2 * 3 = 6 bytes are padded to 8, so 16 bytes are the exact need; the case with 15
    // lacks one.
    auto notBm = BMPFile(2, 2, 24, 54, 16);
    notBm[1] = 'A';
    auto farOffset = BMPFile(2, 2, 24, 54, 16);
    // Added to 16 bytes of rows in 32-bit arithmetic, this offset wraps to 0 and would pass a
    // bounds check done in that width.
    StoreLE32(farOffset.data() + 10, 0xFFFFFFF0u);
    // 4 x 1 pixels at 8 bits with the colours-used field set, the pixels at `offset`.
    const auto eightBitOf = [](std::uint32_t colours, std::uint32_t offset) {
        // The table has to end before the pixels begin: two colours need 54 + 4 * 2 = 62, so an
        // offset of 61 cuts it short. With 257 colours there is room for the table, and the count
        // alone is at fault.
        auto f = BMPFile(4, 1, 8, offset, 4);
        StoreLE32(f.data() + 46, colours);
        return f;
    };
    // Several sizes sit at the edge of a rule. Nine pixels at 4 bits take 36 bits, so 5 bytes
    // padded to 8, and the file has 4. INT32_MIN has no positive counterpart in 32 bits, so it
    // cannot simply be negated. 65536 * 65536 * 4 is 2^34, which a 32-bit product would turn into
    // 0.
    const Case cases[] = {
        {"plausible 16-bit", BMPFile(2, 2, 16, 54, 8), BMPCodec::Status::Ok},
        {"plausible 32-bit with gap", BMPFile(2, 2, 32, 70, 16), BMPCodec::Status::Ok},
        {"not BM", notBm, BMPCodec::Status::NotBMP},
        {"truncated header", std::vector<std::uint8_t>{'B', 'M', 0, 0, 0}, BMPCodec::Status::Malformed},
        {"empty", {}, BMPCodec::Status::Malformed},
        {"1-bit", BMPFile(8, 1, 1, 62, 4), BMPCodec::Status::Ok},
        {"4-bit", BMPFile(8, 1, 4, 118, 4), BMPCodec::Status::Ok},
        {"4-bit row of 4.5 bytes needs 8", BMPFile(9, 1, 4, 118, 4), BMPCodec::Status::Malformed},
        {"7-bit", BMPFile(8, 1, 7, 54, 8), BMPCodec::Status::Malformed},
        {"8-bit with a colour table", BMPFile(4, 1, 8, 1078, 4), BMPCodec::Status::Ok},
        {"8-bit without a colour table", BMPFile(4, 1, 8, 54, 4), BMPCodec::Status::Malformed},
        {"8-bit, table cut short by the pixels", BMPFile(4, 1, 8, 1074, 4), BMPCodec::Status::Malformed},
        {"8-bit, 2 colours", eightBitOf(2, 62), BMPCodec::Status::Ok},
        {"8-bit, 2 colours cut short", eightBitOf(2, 61), BMPCodec::Status::Malformed},
        {"8-bit, 257 colours", eightBitOf(257, 54 + 4 * 257), BMPCodec::Status::Malformed},
        {"zero bit count", BMPFile(2, 2, 0, 54, 8), BMPCodec::Status::Malformed},
        {"zero width", BMPFile(0, 2, 24, 54, 8), BMPCodec::Status::Malformed},
        {"negative width", BMPFile(-2, 2, 24, 54, 16), BMPCodec::Status::Malformed},
        {"zero height", BMPFile(2, 0, 24, 54, 16), BMPCodec::Status::Malformed},
        {"INT32_MIN height", BMPFile(2, INT32_MIN, 24, 54, 16), BMPCodec::Status::Malformed},
        {"size overflows int32", BMPFile(65536, 65536, 32, 54, 16), BMPCodec::Status::Malformed},
        {"last row short by one", BMPFile(2, 2, 24, 54, 15), BMPCodec::Status::Malformed},
        {"offset beyond file", farOffset, BMPCodec::Status::Malformed},
    };
    for (const auto& c : cases) {
        BMPCodec::Layout layout;
        EXPECT_EQ(BMPCodec::Parse(c.file, layout), c.expected) << c.name;
    }
}

TEST(TIFFCodecTest, RGBThreeByThreeMatchesByteLiteral) {
    const auto pixels = Ramp(27);
    std::vector<std::uint8_t> file;
    ASSERT_EQ(TIFFCodec::BuildFile(pixels, 3, 3, 8, 3, file), TIFFCodec::Status::Ok);
    // The parts are 8 header bytes, 27 of pixels, a directory of 2 + 11 * 12 + 4 = 138, and three
    // 16-bit depths.
    ASSERT_EQ(file.size(), 8u + 27u + 138u + 6u);
    const std::vector<std::uint8_t> header = {'I', 'I', 42, 0, 35, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 8), header);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 35), pixels);
    // The directory sits at the odd offset 35, with no padding byte.
    const std::vector<std::uint8_t> directory = {
        11,  0,                                  // entries
        254, 0, 4, 0, 1, 0, 0, 0, 0,   0, 0, 0,  // NewSubfileType
        0,   1, 4, 0, 1, 0, 0, 0, 3,   0, 0, 0,  // ImageWidth
        1,   1, 4, 0, 1, 0, 0, 0, 3,   0, 0, 0,  // ImageLength
        2,   1, 3, 0, 3, 0, 0, 0, 173, 0, 0, 0,  // BitsPerSample -> offset 173
        3,   1, 3, 0, 1, 0, 0, 0, 1,   0, 0, 0,  // Compression none
        6,   1, 3, 0, 1, 0, 0, 0, 2,   0, 0, 0,  // RGB
        10,  1, 3, 0, 1, 0, 0, 0, 1,   0, 0, 0,  // FillOrder
        17,  1, 4, 0, 1, 0, 0, 0, 8,   0, 0, 0,  // StripOffsets
        21,  1, 3, 0, 1, 0, 0, 0, 3,   0, 0, 0,  // SamplesPerPixel
        22,  1, 4, 0, 1, 0, 0, 0, 3,   0, 0, 0,  // RowsPerStrip
        23,  1, 4, 0, 1, 0, 0, 0, 27,  0, 0, 0,  // StripByteCounts
        0,   0, 0, 0,                            // no next directory
        8,   0, 8, 0, 8, 0,                      // bits per sample at 173
    };
    // An entry is a 16-bit tag, a 16-bit type (3 for 16-bit values, 4 for 32-bit ones), a 32-bit
    // count and a 4-byte value. Three depths take 6 bytes, too many for the value field, so that
    // entry holds the offset 35 + 138 = 173 instead.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 35, file.end()), directory);
}

TEST(TIFFCodecTest, SingleSampleKeepsBitsInTheEntry) {
    const auto pixels = Ramp(2 * 2 * 2);
    std::vector<std::uint8_t> file;
    ASSERT_EQ(TIFFCodec::BuildFile(pixels, 2, 2, 16, 1, file), TIFFCodec::Status::Ok);
    ASSERT_EQ(file.size(), 8u + 8u + 138u);
    // The directory starts at 16, after 8 header and 8 pixel bytes; past its 2-byte entry count,
    // index 3 is the fourth 12-byte entry.
    const std::uint8_t* bits = file.data() + 16 + 2 + 3 * 12;
    EXPECT_EQ(LoadLE16(bits), 258);
    EXPECT_EQ(LoadLE32(bits + 4), 1u);
    // One 16-bit value fits in the entry itself, in the low half with zeros above, so no depth
    // array follows the directory.
    EXPECT_EQ(LoadLE16(bits + 8), 16);
    EXPECT_EQ(LoadLE16(bits + 10), 0);
    const std::uint8_t* photometric = file.data() + 16 + 2 + 5 * 12;
    EXPECT_EQ(LoadLE16(photometric + 8), 1);
}

TEST(TIFFCodecTest, RefusesUnsupportedDepthsAndShortData) {
    const auto pixels = Ramp(64);
    std::vector<std::uint8_t> file;
    EXPECT_EQ(TIFFCodec::BuildFile(pixels, 2, 2, 12, 1, file), TIFFCodec::Status::Unsupported);
    EXPECT_EQ(TIFFCodec::BuildFile(pixels, 2, 2, 8, 4, file), TIFFCodec::Status::Unsupported);
    EXPECT_EQ(TIFFCodec::BuildFile(pixels, 2, 2, 32, 1, file), TIFFCodec::Status::Unsupported);
    // 3 x 3 pixels of three bytes need 27 bytes, so 23 are too few.
    EXPECT_EQ(TIFFCodec::BuildFile(std::span(pixels).first(23), 3, 3, 8, 3, file),
              TIFFCodec::Status::Malformed);
    EXPECT_EQ(TIFFCodec::BuildFile(pixels, -3, 3, 8, 3, file), TIFFCodec::Status::Malformed);
}
