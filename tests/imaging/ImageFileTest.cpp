/*
 * Exercises Image::Save and Image::Load through real files in a scratch folder, checking the
 * returned error code, the bytes on disk and the state the Image is left in. Tests either fill an
 * Image with a known byte ramp, save it and inspect the file, or write a crafted file and load it
 * into an Image that already holds another picture. That earlier content matters: it shows whether
 * a failing load left the image untouched or reset it. Saves that are refused for their format or
 * buffer must not leave a file behind, and loads keep the caller's time stamp where the tests
 * check it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "platform/ByteOrder.h"

using namespace zembrak::CameraAPI;
using zembrak::platform::LoadLE16;
using zembrak::platform::LoadLE32;
using zembrak::platform::StoreLE16;
using zembrak::platform::StoreLE32;
namespace fs = std::filesystem;

namespace {

// A scratch folder per test, removed afterwards.
class ImageFileTest : public ::testing::Test {
protected:
    // The process id and test name keep test processes that run at the same time out of each
    // other's folders. Removing the folder first clears what a crashed run with the same id may
    // have left, since TearDown would not have run.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ =
            fs::temp_directory_path() / ("zbk_image_file_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // A file that cannot be opened reads as an empty vector, so callers that index into the result
    // assert its size first or rely on a successful Save.
    static std::vector<std::uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        // Truncation matters because loops write cases of different lengths to the same name; a
        // longer earlier case would otherwise leave its tail behind.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // An image of the given geometry whose bytes count up from 1.
    static void Fill(Image& image, int width, int height, PixelFormat format) {
        // Create has to come first, as it sets up data and data_size. The ramp wraps to 0 after
        // 255, which happens in larger images such as 64 x 64 Mono8.
        image.Create(width, height, format, 0);
        std::iota(image.data, image.data + image.data_size, std::uint8_t{1});
    }

    // The headers of a BMP file, `offset` bytes up to its pixel rows: signature, pixel offset, info-header
    // size, width, height field, one plane and the bit count; every other byte zero.
    static std::vector<std::uint8_t> BMPHeaders(std::uint32_t offset, std::uint32_t infoSize,
                                                std::int32_t width, std::int32_t height, std::uint16_t bits) {
        // The stores below reach up to byte 29, so offset must be at least 30. The file-size field
        // at 2 stays zero, and files built this way are still expected to load. Compression at 30
        // and colours used at 46 are zero too, unless the caller sets them afterwards.
        std::vector<std::uint8_t> f(offset, 0);
        f[0] = 'B';
        f[1] = 'M';
        StoreLE32(f.data() + 10, offset);
        StoreLE32(f.data() + 14, infoSize);
        StoreLE32(f.data() + 18, std::uint32_t(width));
        StoreLE32(f.data() + 22, std::uint32_t(height));
        StoreLE16(f.data() + 26, 1);
        StoreLE16(f.data() + 28, bits);
        return f;
    }

    static std::vector<std::uint8_t> Bytes(const Image& image) {
        // Copied into a vector because std::span has no equality operator for the comparisons.
        const auto span = image.DataBytes();
        return {span.begin(), span.end()};
    }

    fs::path dir_;
};

int Code(Error e) {
    return e.GetType();
}

}  // namespace

TEST_F(ImageFileTest, EmptyImageIsRefusedWithoutAFile) {
    Image image;
    for (FileFormat format : {RAW, BMP, JPEG, TIFF}) {
        EXPECT_EQ(Code(image.Save(Path("empty").c_str(), format)), ZBK_ERROR_FAILED) << format;
    }
    // All four formats used the same path, so one check after the loop covers them.
    EXPECT_FALSE(fs::exists(Path("empty")));
}

TEST_F(ImageFileTest, RawIsTheDataBytes) {
    Image image;
    Fill(image, 5, 3, Mono8);
    ASSERT_EQ(Code(image.Save(Path("a.raw").c_str(), RAW)), ZBK_OK);
    EXPECT_EQ(ReadFile(Path("a.raw")), Bytes(image));
}

TEST_F(ImageFileTest, BGR8BMPRoundTrips) {
    Image image;
    // Rows of 3 * 3 = 9 bytes are padded to 12, so four rows take 48 bytes. The image's last row
    // starts at 3 * 9 = 27.
    Fill(image, 3, 4, BGR8);
    image.time_stamp = 77;
    ASSERT_EQ(Code(image.Save(Path("a.bmp").c_str(), BMP)), ZBK_OK);
    const auto file = ReadFile(Path("a.bmp"));
    ASSERT_EQ(file.size(), 54u + 12u * 4u);
    EXPECT_EQ(LoadLE32(file.data() + 34), 48u);
    // Bottom-up: the file's first row is the image's last, followed by three zero bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.begin() + 63),
              std::vector<std::uint8_t>(image.data + 27, image.data + 36));
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 63, file.begin() + 66),
              std::vector<std::uint8_t>(3, 0));

    Image back;
    // These differ from the saved image's 77, so the checks below show that Load keeps the
    // target's own stamp and frame number and takes neither from the file.
    back.time_stamp = 5;
    back.frame_num = 6;
    ASSERT_EQ(Code(back.Load(Path("a.bmp").c_str())), ZBK_OK);
    EXPECT_EQ(back.width, 3);
    EXPECT_EQ(back.height, 4);
    EXPECT_EQ(back.bpp, 24);
    EXPECT_EQ(back.pixel_format, BGR8);
    EXPECT_EQ(back.payload_type, PT_IMAGE);
    EXPECT_EQ(back.data_size, 36u);
    EXPECT_EQ(Bytes(back), Bytes(image));
    EXPECT_EQ(back.time_stamp, 5u);
    EXPECT_EQ(back.frame_num, 6u);
}

TEST_F(ImageFileTest, ImageWithBufferShorterThanItsGeometryIsRefused) {
    Image image;
    image.Create(4, 2, BGR8, 0);
    image.Create(10u, 0u, PT_IMAGE);  // grows nothing useful: 10 bytes for a 24-byte geometry
    // The second Create changed the buffer but kept the 4 x 2 geometry. Without this precondition
    // the image might be refused as empty, and the length check would not be reached.
    ASSERT_EQ(image.width, 4);
    EXPECT_EQ(Code(image.Save(Path("short.bmp").c_str(), BMP)), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_FALSE(fs::exists(Path("short.bmp")));

    Image rgb;
    rgb.Create(4, 2, RGB8, 0);
    rgb.Create(10u, 0u, PT_IMAGE);
    EXPECT_EQ(Code(rgb.Save(Path("short.tif").c_str(), TIFF)), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(Code(rgb.Save(Path("short.jpg").c_str(), JPEG)), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_FALSE(fs::exists(Path("short.tif")));
    EXPECT_FALSE(fs::exists(Path("short.jpg")));
}

TEST_F(ImageFileTest, UnwritablePathFailsToSave) {
    Image image;
    Fill(image, 4, 2, BGR8);
    // SetUp creates only the scratch folder itself, so the parent of this path does not exist and
    // the file cannot be opened.
    const std::string path = Path("missing/dir/a");
    EXPECT_EQ(Code(image.Save(path.c_str(), RAW)), ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
    EXPECT_EQ(Code(image.Save(path.c_str(), BMP)), ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
    EXPECT_EQ(Code(image.Save(path.c_str(), JPEG)), ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
    Image rgb;
    Fill(rgb, 4, 2, RGB8);
    EXPECT_EQ(Code(rgb.Save(path.c_str(), TIFF)), ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
    // A null path is reported as a bad argument, apart from a path that cannot be written.
    EXPECT_EQ(Code(rgb.Save(nullptr, RAW)), ZBK_ERROR_INVALID_ARGUMENT);
}

TEST_F(ImageFileTest, FullDiskIsReportedAsSaveFailure) {
    // On Linux this device opens normally, but writing to it fails as if no space were left. With
    // buffered output the error may come up only when the buffer is flushed or the file closed, so
    // Save has to check those steps as well as the open.
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Image image;
    Fill(image, 64, 64, Mono8);
    EXPECT_EQ(Code(image.Save("/dev/full", RAW)), ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
}

TEST_F(ImageFileTest, UnknownFileFormatIsNotSupported) {
    Image image;
    Fill(image, 4, 2, Mono8);
    // The image itself is valid, so only the format value can cause the refusal, and it has to be
    // judged before a file is created.
    EXPECT_EQ(Code(image.Save(Path("x").c_str(), static_cast<FileFormat>(9))),
              ZBK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_FALSE(fs::exists(Path("x")));
}

TEST_F(ImageFileTest, JPEGPayloadIsWrittenByteForByte) {
    Image image;
    image.Create(4, 4, BayerRG8, 0);
    // These bytes begin like a JPEG but hold no decodable picture. Finding them unchanged in the
    // file shows that a PT_JPEG payload skips conversion and encoding, whatever geometry the first
    // Create set.
    const std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04};
    image.Create(unsigned(bytes.size()), 0u, PT_JPEG);
    image.Copy(bytes.data(), unsigned(bytes.size()));
    ASSERT_EQ(Code(image.Save(Path("a.jpg").c_str(), JPEG)), ZBK_OK);
    EXPECT_EQ(ReadFile(Path("a.jpg")), bytes);
}

TEST_F(ImageFileTest, TIFFOfUnsupportedFormatsIsRefusedWithoutAFile) {
    // All four formats hold a complete buffer here, so the refusal comes from the format and not
    // from the length check.
    for (PixelFormat format : {Mono10, Mono12, Mono16, YUV422_8}) {
        Image image;
        Fill(image, 4, 4, format);
        EXPECT_EQ(Code(image.Save(Path("a.tif").c_str(), TIFF)), ZBK_ERROR_FORMAT_NOT_SUPPORTED) << format;
        EXPECT_FALSE(fs::exists(Path("a.tif")));
    }
}

TEST_F(ImageFileTest, TIFFKeepsSixteenBitSamplesAsHeld) {
    Image image;
    Fill(image, 3, 2, BayerGB10);
    // Six samples of two bytes make 12 bytes of pixels, and the directory follows at 8 + 12 = 20.
    // Samples are neither scaled nor masked: the last one, bytes 11 and 12, is 0x0C0B, which
    // exceeds the 10-bit maximum 0x3FF and still has to arrive unchanged.
    ASSERT_EQ(Code(image.Save(Path("b.tif").c_str(), TIFF)), ZBK_OK);
    const auto file = ReadFile(Path("b.tif"));
    ASSERT_EQ(file.size(), 8u + 12u + 138u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 20), Bytes(image));
    EXPECT_EQ(LoadLE32(file.data() + 4), 20u);
}

TEST_F(ImageFileTest, SignatureDecidesTheFormatOnLoad) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
        // True when the signature selects a reader, which resets the image before it looks
        // further; false when no reader is selected and the old picture must survive.
        bool touched;
    };
    // The file name has no extension, so the content alone decides. The truncated BMP shows the
    // two stages: 'BM' picks the BMP reader, and the failure that follows is a broken file rather
    // than an unsupported one.
    const Case cases[] = {
        {"jpeg signature only", {0xFF, 0xD8, 0xFF}, ZBK_OK, true},
        {"big-endian tiff", {'M', 'M', 0x00, 0x2A, 0, 0, 0, 8}, ZBK_ERROR_FORMAT_NOT_SUPPORTED, false},
        {"little-endian tiff", {'I', 'I', 0x2A, 0x00, 8, 0, 0, 0}, ZBK_ERROR_FORMAT_NOT_SUPPORTED, false},
        {"png", {0x89, 'P', 'N', 'G'}, ZBK_ERROR_FORMAT_NOT_SUPPORTED, false},
        {"one byte", {'B'}, ZBK_ERROR_FORMAT_NOT_SUPPORTED, false},
        {"empty", {}, ZBK_ERROR_FORMAT_NOT_SUPPORTED, false},
        {"BM but truncated", {'B', 'M', 1, 2, 3}, ZBK_ERROR_FAILED_TO_LOAD_IMAGE, true},
    };
    for (const auto& c : cases) {
        WriteFile(Path("f"), c.bytes);
        Image image;
        Fill(image, 2, 2, RGB8);
        EXPECT_EQ(Code(image.Load(Path("f").c_str())), c.expected) << c.name;
        if (c.touched) {
            EXPECT_EQ(image.width, 0) << c.name;
        } else {
            EXPECT_EQ(image.width, 2) << c.name;
            EXPECT_EQ(image.pixel_format, RGB8) << c.name;
        }
    }
    Image image;
    WriteFile(Path("f"), {0xFF, 0xD8, 0xFF});
    // The bytes are kept undecoded, so no geometry is known and width and height stay 0.
    ASSERT_EQ(Code(image.Load(Path("f").c_str())), ZBK_OK);
    EXPECT_EQ(image.payload_type, PT_JPEG);
    EXPECT_EQ(image.data_size, 3u);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(Bytes(image), (std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF}));
    EXPECT_EQ(Code(image.Load(Path("does-not-exist").c_str())), ZBK_ERROR_FAILED_TO_LOAD_IMAGE);
    EXPECT_EQ(Code(image.Load(nullptr)), ZBK_ERROR_INVALID_ARGUMENT);
}

TEST_F(ImageFileTest, RawAndTIFFCannotBeLoaded) {
    WriteFile(Path("f"), {1, 2, 3, 4});
    // The file exists and is readable, so the requested format alone is refused. Width 2
    // afterwards shows that this happens before the image is touched.
    for (FileFormat format : {RAW, TIFF, static_cast<FileFormat>(0)}) {
        Image image;
        Fill(image, 2, 2, RGB8);
        EXPECT_EQ(Code(image.Load(Path("f").c_str(), format)), ZBK_ERROR_FORMAT_NOT_SUPPORTED);
        EXPECT_EQ(image.width, 2);
    }
}

// Load(path, JPEG) keeps the bytes for a decoder: only bytes that begin a JPEG (start of image, then a
// marker) are taken; any others are not supported and leave the image reset, never a "JPEG" of them.
TEST_F(ImageFileTest, JPEGLoadTakesOnlyBytesThatBeginAJPEG) {
    // Unlike a load that detects the format, naming JPEG resets the image before the bytes are
    // judged. That is why refused cases also end with PT_JPEG and width 0, while the time stamp
    // survives.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    } cases[] = {
        {"signature only", {0xFF, 0xD8, 0xFF}, ZBK_OK},
        {"start of a JFIF file", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}, ZBK_OK},
        {"empty", {}, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"start of image alone", {0xFF, 0xD8}, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"no marker after the start", {0xFF, 0xD8, 0x00, 0xE0}, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"a BMP", {'B', 'M', 0, 0, 0, 0}, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"text", {'h', 'e', 'l', 'l', 'o'}, ZBK_ERROR_FORMAT_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        WriteFile(Path("f.jpg"), c.bytes);
        Image image;
        Fill(image, 2, 2, RGB8);
        image.time_stamp = 5;
        EXPECT_EQ(Code(image.Load(Path("f.jpg").c_str(), JPEG)), c.expected) << c.name;
        EXPECT_EQ(image.payload_type, PT_JPEG) << c.name;
        EXPECT_EQ(image.width, 0) << c.name;
        EXPECT_EQ(image.time_stamp, 5u) << c.name;
        if (c.expected == ZBK_OK) {
            EXPECT_EQ(Bytes(image), c.bytes) << c.name;
        } else {
            EXPECT_EQ(image.data, nullptr) << c.name;
            EXPECT_EQ(image.data_size, 0u) << c.name;
        }
    }
}

// Valid BMP depths without a pixel format: the image keeps the file's geometry and rows (top row first,
// each row's bytes without the padding, the last byte of a 1- or 4-bit row partly used), as Mono8.
TEST_F(ImageFileTest, BMPDepthsWithoutAPixelFormatKeepPixelsButAreNotSupported) {
    struct Case {
        const char* name;
        std::uint16_t bits;
        std::int32_t width;
        std::vector<std::uint8_t> rows;  // two rows as stored, bottom row first, 4-byte aligned
        std::vector<std::uint8_t> expected;
    };
    // Row lengths round up to whole bytes and then to four: 5 pixels at 4 bits are 20 bits, so 3
    // bytes plus 1 of padding, and 9 pixels at 1 bit take 2 bytes plus 2. At 16 bits, and with 32
    // one-bit pixels, a row is exactly 4 bytes and has no padding.
    const Case cases[] = {
        {"16-bit", 16, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {"4-bit", 4, 5, {0x12, 0x34, 0x50, 0, 0x67, 0x89, 0xA0, 0}, {0x67, 0x89, 0xA0, 0x12, 0x34, 0x50}},
        {"1-bit", 1, 9, {0xAA, 0x80, 0, 0, 0x55, 0x00, 0, 0}, {0x55, 0x00, 0xAA, 0x80}},
        {"1-bit, 32 pixels", 1, 32, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 6, 7, 8, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        // The rows start right behind the headers at 54, without a colour table; at these depths
        // that must not make the file broken.
        std::vector<std::uint8_t> file = BMPHeaders(54, 40, c.width, 2, c.bits);
        file.insert(file.end(), c.rows.begin(), c.rows.end());
        WriteFile(Path("depth.bmp"), file);

        Image image;
        EXPECT_EQ(Code(image.Load(Path("depth.bmp").c_str())), ZBK_ERROR_FORMAT_NOT_SUPPORTED) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, 2) << c.name;
        // bpp keeps the file's depth although the format says Mono8, so for these images the two
        // do not agree and the error code is the sign not to treat the bytes as grey levels.
        EXPECT_EQ(image.bpp, c.bits) << c.name;
        EXPECT_EQ(image.pixel_format, Mono8) << c.name;
        EXPECT_EQ(image.data_size, c.expected.size()) << c.name;
        EXPECT_EQ(Bytes(image), c.expected) << c.name;
    }
}

// An 8-bit BMP's pixels are indexes into its colour table: they are the grey levels Mono8 holds only when
// entry i is the grey (i, i, i). Such files load with their pixels unchanged; a table of colours (or of
// greys in another order) is not supported, and a table that is missing, cut short by the pixels, longer
// than 8 bits can index or shorter than a pixel needs makes the file broken. A refused file leaves the
// image empty: indexes labelled Mono8 would be a wrong picture.
TEST_F(ImageFileTest, EightBitBMPLoadsOnlyWithAGreyColourTable) {
    // The entries written and the count claimed by the header are separate, so that a file can
    // contradict itself. The default is the valid full grey table.
    struct Palette {
        std::uint32_t entries = 256;      // written to the file
        std::uint32_t coloursUsed = 256;  // the header's field
        std::function<void(std::uint32_t, std::uint8_t*)> entry = [](std::uint32_t i, std::uint8_t* e) {
            e[0] = e[1] = e[2] = std::uint8_t(i);
        };
    };
    // 3 x 2 pixels, rows of 4 bytes bottom-up (or top-down for a negative height), behind a V3 or V5 header
    // when asked for.
    const auto file = [](const Palette& palette, std::vector<std::uint8_t> rows = {1, 2, 3, 0, 4, 5, 6, 0},
                         std::int32_t height = 2, std::uint32_t infoSize = 40) {
        // The table follows the info header, so its start moves with infoSize: 54 for 40 bytes,
        // 138 for the 124 of a V5 header. The pixels follow the table, at 54 + 1024 = 1078 in the
        // plain case.
        auto f = BMPHeaders(14 + infoSize + 4 * palette.entries, infoSize, 3, height, 8);
        StoreLE32(f.data() + 46, palette.coloursUsed);
        for (std::uint32_t i = 0; i < palette.entries; ++i) {
            palette.entry(i, f.data() + 14 + infoSize + 4 * i);
        }
        f.insert(f.end(), rows.begin(), rows.end());
        return f;
    };
    const auto withEntry = [](std::uint32_t at, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        Palette p;
        // Captured by value because the function is called after withEntry has returned and its
        // parameters are gone. Entries other than `at` stay grey, so a single entry causes the
        // refusal.
        p.entry = [=](std::uint32_t i, std::uint8_t* e) {
            e[0] = e[1] = e[2] = std::uint8_t(i);
            if (i == at) {
                e[0] = b;
                e[1] = g;
                e[2] = r;
            }
        };
        return p;
    };
    const auto greys = [](std::uint32_t entries, std::uint32_t coloursUsed) {
        Palette p;
        p.entries = entries;
        p.coloursUsed = coloursUsed;
        return p;
    };
    Palette unusedByte;
    unusedByte.entry = [](std::uint32_t i, std::uint8_t* e) {
        e[0] = e[1] = e[2] = std::uint8_t(i);
        // The fourth byte of an entry carries no colour, so a value there must not count against
        // the grey table.
        e[3] = 0xFF;
    };
    Palette inverted;
    // Each entry is a pure grey, but pixel 1 would mean 254, so taking the indexes as levels would
    // give a negative.
    inverted.entry = [](std::uint32_t i, std::uint8_t* e) { e[0] = e[1] = e[2] = std::uint8_t(255 - i); };
    // Sixteen greys spread over 0..255, as a 4-bit grey picture stored at 8 bits: pixel 1 is grey 17.
    Palette spread = greys(16, 16);
    // 17 * 15 = 255, so the sixteen steps reach from black to white.
    spread.entry = [](std::uint32_t i, std::uint8_t* e) { e[0] = e[1] = e[2] = std::uint8_t(17 * i); };
    // A colours-used field of 0 stands for the full 256 entries at 8 bits. With none written the
    // pixels start at 54, and with 128 at 54 + 512 = 566, both before the 1078 where such a table
    // would end. The 300 entries of the last file are all present but exceed 256.
    auto noTable = file(greys(0, 0));
    auto cutShort = file(greys(128, 0));
    auto tooLong = file(greys(300, 300));

    // The stored rows 1 2 3 and 4 5 6 are bottom-up, so the second comes out first.
    const std::vector<std::uint8_t> flipped = {4, 5, 6, 1, 2, 3};
    // The whole table is judged, not just the entries in use: a colour at index 200 is refused
    // although the highest pixel is 6. Length is judged against the pixels: pixel 6 needs entries
    // 0 to 6, so 7 greys are enough, while 6 greys make the file broken rather than unsupported.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
        std::vector<std::uint8_t> pixels;
    } cases[] = {
        {"256 greys", file(Palette{}), ZBK_OK, flipped},
        {"256 greys, colours used 0", file(greys(256, 0)), ZBK_OK, flipped},
        {"256 greys, unused byte set", file(unusedByte), ZBK_OK, flipped},
        {"256 greys, top-down", file(Palette{}, {1, 2, 3, 0, 4, 5, 6, 0}, -2), ZBK_OK, {1, 2, 3, 4, 5, 6}},
        {"256 greys behind a V3 header", file(Palette{}, {1, 2, 3, 0, 4, 5, 6, 0}, 2, 56), ZBK_OK, flipped},
        {"256 greys behind a V5 header", file(Palette{}, {1, 2, 3, 0, 4, 5, 6, 0}, 2, 124), ZBK_OK, flipped},
        {"7 greys, pixels below 7", file(greys(7, 7)), ZBK_OK, flipped},
        {"2 greys, pixels 0 and 1", file(greys(2, 2), {0, 1, 1, 0, 1, 0, 0, 0}), ZBK_OK, {1, 0, 0, 0, 1, 1}},
        {"a red entry", file(withEntry(5, 0, 0, 255)), ZBK_ERROR_FORMAT_NOT_SUPPORTED, {}},
        {"one channel off by one", file(withEntry(6, 6, 7, 6)), ZBK_ERROR_FORMAT_NOT_SUPPORTED, {}},
        {"a colour no pixel uses", file(withEntry(200, 0, 255, 0)), ZBK_ERROR_FORMAT_NOT_SUPPORTED, {}},
        {"greys in reverse", file(inverted), ZBK_ERROR_FORMAT_NOT_SUPPORTED, {}},
        {"16 greys spread over 0..255", file(spread), ZBK_ERROR_FORMAT_NOT_SUPPORTED, {}},
        {"6 greys, a pixel 6", file(greys(6, 6)), ZBK_ERROR_FAILED_TO_LOAD_IMAGE, {}},
        {"no colour table", noTable, ZBK_ERROR_FAILED_TO_LOAD_IMAGE, {}},
        {"table cut short by the pixels", cutShort, ZBK_ERROR_FAILED_TO_LOAD_IMAGE, {}},
        {"more entries than 8 bits index", tooLong, ZBK_ERROR_FAILED_TO_LOAD_IMAGE, {}},
    };
    for (const auto& c : cases) {
        WriteFile(Path("p.bmp"), c.bytes);
        Image image;
        // Starts from a different size and format, so that a value left over from before the load
        // is noticed.
        Fill(image, 3, 3, RGB8);
        image.time_stamp = 9;
        EXPECT_EQ(Code(image.Load(Path("p.bmp").c_str())), c.expected) << c.name;
        EXPECT_EQ(image.pixel_format, Mono8) << c.name;
        EXPECT_EQ(image.payload_type, PT_IMAGE) << c.name;
        EXPECT_EQ(image.time_stamp, 9u) << c.name;
        if (c.expected == ZBK_OK) {
            EXPECT_EQ(image.width, 3) << c.name;
            EXPECT_EQ(image.height, 2) << c.name;
            EXPECT_EQ(image.bpp, 8) << c.name;
            // Two rows of 3 pixels, with the padding byte of each dropped.
            EXPECT_EQ(image.data_size, 6u) << c.name;
            EXPECT_EQ(Bytes(image), c.pixels) << c.name;
        } else {
            EXPECT_EQ(image.data, nullptr) << c.name;
            EXPECT_EQ(image.width, 0) << c.name;
            EXPECT_EQ(image.data_size, 0u) << c.name;
        }
    }
}

TEST_F(ImageFileTest, ImplausibleBMPFailsAndLeavesTheImageReset) {
    std::vector<std::uint8_t> file = BMPHeaders(54, 40, 2, 2, 24);
    file.resize(54 + 16);
    WriteFile(Path("ok.bmp"), file);
    Image image;
    // The unchanged file has to load, otherwise the failures below would not prove that the one
    // altered field caused them.
    ASSERT_EQ(Code(image.Load(Path("ok.bmp").c_str())), ZBK_OK);

    struct Mutation {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        // Chooses a 32-bit or 16-bit store. The bit count at 28 is 16 bits wide, and a wide store
        // there would run into the compression field at 30.
        bool wide;
    };
    // 0xFFFFFFFE is -2 as a signed width. A height of 0x40000000 with 8-byte rows needs 2^33
    // bytes, which wraps to 0 in 32 bits and could then pass a size check. Offset 53 is one byte
    // short of the 14 + 40 bytes of headers.
    const Mutation mutations[] = {
        {"width beyond the file", 18, 1000, true},
        {"negative width", 18, 0xFFFFFFFEu, true},
        {"zero height", 22, 0, true},
        {"huge height", 22, 0x40000000u, true},
        {"bit count 0", 28, 0, false},
        {"bit count 7", 28, 7, false},
        {"bit count 12", 28, 12, false},
        {"offset past the end", 10, 0x7FFFFFFFu, true},
        {"offset inside the headers", 10, 53, true},
    };
    for (const auto& m : mutations) {
        auto bad = file;
        if (m.wide) {
            StoreLE32(bad.data() + m.offset, m.value);
        } else {
            StoreLE16(bad.data() + m.offset, std::uint16_t(m.value));
        }
        WriteFile(Path("bad.bmp"), bad);
        Image target;
        Fill(target, 3, 3, RGB8);
        target.time_stamp = 9;
        EXPECT_EQ(Code(target.Load(Path("bad.bmp").c_str())), ZBK_ERROR_FAILED_TO_LOAD_IMAGE) << m.name;
        EXPECT_EQ(target.data, nullptr) << m.name;
        EXPECT_EQ(target.width, 0) << m.name;
        EXPECT_EQ(target.data_size, 0u) << m.name;
        EXPECT_EQ(target.pixel_format, Mono8) << m.name;
        EXPECT_EQ(target.payload_type, PT_IMAGE) << m.name;
        EXPECT_EQ(target.time_stamp, 9u) << m.name;
    }
    // A non-BMP forced through the BMP reader is not supported, and also leaves the image reset.
    WriteFile(Path("png"), {0x89, 'P', 'N', 'G', 0, 0});
    Image target;
    Fill(target, 3, 3, RGB8);
    // With the format named, the reader resets the image before it sees the wrong signature; the
    // same bytes loaded by detection leave the image as it was.
    EXPECT_EQ(Code(target.Load(Path("png").c_str(), BMP)), ZBK_ERROR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(target.data, nullptr);
}

// A BMP whose header is of another kind, or whose rows are stored in a way the reader does not decode,
// is not supported: its bytes never become the image's pixels. Rows stored as plain BGRA under a longer
// header or colour masks load as usual.
TEST_F(ImageFileTest, BMPHeadersAndStorageTheReaderDoesNotDecodeAreNotSupported) {
    // 2 x 2 pixels of 32 bits behind headers of `infoSize` bytes and the three colour masks.
    const auto file = [](std::uint32_t infoSize, std::uint32_t compression, std::uint32_t red,
                         std::uint16_t bits = 32) {
        // Room for the header up to the V5 size, and always for the masks.
        auto f = BMPHeaders(14 + std::clamp<std::uint32_t>(infoSize, 40 + 16, 124), infoSize, 2, 2, bits);
        // The clamp limits only the room reserved, so a header size of 0xFFFFFFF0 is stored as
        // given without allocating that much. The masks go to 54, straight behind a 40-byte info
        // header, and longer headers have their mask fields at the same place.
        StoreLE32(f.data() + 30, compression);
        StoreLE32(f.data() + 54, red);
        StoreLE32(f.data() + 58, 0x0000FF00u);
        // Gives blue whichever byte red does not take: red 0x00FF0000 leaves 0x000000FF for blue,
        // and red 0x000000FF leaves 0x00FF0000, which is the RGBA order.
        StoreLE32(f.data() + 62, 0x000000FFu ^ red ^ 0x00FF0000u);
        for (std::uint8_t i = 0; i < 16; ++i) {
            f.push_back(std::uint8_t(i + 1));
        }
        return f;
    };
    const std::uint32_t kRed = 0x00FF0000u;
    // Compression 3 and 6 mean bit fields, which are accepted at 32 bits when the masks describe
    // plain BGRA. The RLE8 file also lacks the colour table that 8-bit pixels need, so the storage
    // kind has to be judged before the table; otherwise it would count as broken instead of
    // unsupported.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int expected;
    } cases[] = {
        {"V2 header", file(52, 0, kRed), ZBK_OK},
        {"V3 header", file(56, 0, kRed), ZBK_OK},
        {"V4 header", file(108, 0, kRed), ZBK_OK},
        {"V5 header with BGRA masks", file(124, 3, kRed), ZBK_OK},
        {"info header with BGRA masks", file(40, 3, kRed), ZBK_OK},
        {"alpha bit fields, BGRA", file(40, 6, kRed), ZBK_OK},
        {"core header (12 bytes)", file(12, 0, kRed), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"OS/2 header (64 bytes)", file(64, 0, kRed), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"header size 0", file(0, 0, kRed), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"header size 0xFFFFFFF0", file(0xFFFFFFF0u, 0, kRed), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"RLE8", file(40, 1, kRed, 8), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"RLE4", file(40, 2, kRed, 4), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"embedded JPEG", file(40, 4, kRed, 24), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"embedded PNG", file(40, 5, kRed, 24), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"bit fields at 16 bits", file(40, 3, 0xF800u, 16), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"RGBA masks", file(124, 3, 0x000000FFu), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"unknown compression", file(40, 0x7FFFFFFF, kRed), ZBK_ERROR_FORMAT_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        WriteFile(Path("c.bmp"), c.bytes);
        Image image;
        Fill(image, 3, 3, RGB8);
        EXPECT_EQ(Code(image.Load(Path("c.bmp").c_str())), c.expected) << c.name;
        if (c.expected == ZBK_OK) {
            // Masks or none, rows in BGRA order end up in the same format with their bytes
            // unchanged.
            EXPECT_EQ(image.pixel_format, BGRa8) << c.name;
            EXPECT_EQ(image.width, 2) << c.name;
            // Bottom-up rows: the file's second row is the image's first.
            EXPECT_EQ(Bytes(image),
                      (std::vector<std::uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}))
                << c.name;
        } else {
            EXPECT_EQ(image.data, nullptr) << c.name;
            EXPECT_EQ(image.width, 0) << c.name;
            EXPECT_EQ(image.data_size, 0u) << c.name;
        }
    }
}

// Paths that convert before writing: these need Image::Convert.
TEST_F(ImageFileTest, Mono8BMPIsWrittenAsTwentyFourBitGrey) {
    Image image;
    Fill(image, 3, 2, Mono8);
    ASSERT_EQ(Code(image.Save(Path("g.bmp").c_str(), BMP)), ZBK_OK);
    const auto file = ReadFile(Path("g.bmp"));
    // Three grey pixels become 9 bytes, padded to 12. The rows start at 54, so there is no colour
    // table, although the codec underneath could write an 8-bit file with one.
    ASSERT_EQ(file.size(), 54u + 12u * 2u);
    EXPECT_EQ(LoadLE16(file.data() + 28), 24);
    EXPECT_EQ(LoadLE32(file.data() + 10), 54u);
    // Bottom row (4, 5, 6) first, each grey value tripled.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.begin() + 63),
              (std::vector<std::uint8_t>{4, 4, 4, 5, 5, 5, 6, 6, 6}));
}

TEST_F(ImageFileTest, ConvertedTiffs) {
    Image bgr;
    Fill(bgr, 2, 1, BGR8);  // 1 2 3 | 4 5 6
    ASSERT_EQ(Code(bgr.Save(Path("c.tif").c_str(), TIFF)), ZBK_OK);
    auto file = ReadFile(Path("c.tif"));
    // Two RGB pixels take 6 bytes, followed by the 138-byte directory and 6 bytes for the three
    // depths. Red and blue have to change places, as the source is in BGR order.
    ASSERT_EQ(file.size(), 8u + 6u + 138u + 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 14),
              (std::vector<std::uint8_t>{3, 2, 1, 6, 5, 4}));

    // BayerRG12p: two 12-bit samples in three bytes, unpacked to 16-bit samples.
    Image packed;
    packed.Create(2, 1, BayerRG12p, 0);
    ASSERT_EQ(packed.data_size, 3u);
    // The first sample is byte 0 plus the low half of byte 1 as its top bits, 0x23 and 0x1; the
    // second is the high half of byte 1 with byte 2 above it, 0x6 and 0x45.
    const std::uint8_t bytes[3] = {0x23, 0x61, 0x45};  // 0x123, 0x456
    packed.Copy(bytes, 3u);
    ASSERT_EQ(Code(packed.Save(Path("p.tif").c_str(), TIFF)), ZBK_OK);
    file = ReadFile(Path("p.tif"));
    ASSERT_EQ(file.size(), 8u + 4u + 138u);
    EXPECT_EQ(LoadLE16(file.data() + 8), 0x123);
    EXPECT_EQ(LoadLE16(file.data() + 10), 0x456);
    // The directory starts at 8 + 4 = 12. Its fourth entry is the bit depth, with the value 8
    // bytes into the entry: 16, the size after unpacking, not 12.
    EXPECT_EQ(LoadLE16(file.data() + 12 + 2 + 3 * 12 + 8), 16);  // BitsPerSample
}

TEST_F(ImageFileTest, FailedConversionWritesNothing) {
    Image image;
    Fill(image, 4, 4, Mono16);
    // Mono16 has no JPEG or BMP form of its own here; if conversion fails, no file may appear.
    const Error bmp = image.Save(Path("m.bmp").c_str(), BMP);
    // Both outcomes are allowed. Only when Save fails does the test demand this error code and no
    // file, so a conversion that starts to work does not break it.
    if (bmp != ZBK_OK) {
        EXPECT_EQ(Code(bmp), ZBK_ERROR_FORMAT_NOT_SUPPORTED);
        EXPECT_FALSE(fs::exists(Path("m.bmp")));
    }
    Image coord;
    Fill(coord, 4, 4, YUV422_8);
    const Error jpeg = coord.Save(Path("y.jpg").c_str(), JPEG);
    // A conversion that fails on the way to JPEG is reported as an encoding failure, unlike the
    // unsupported format reported for BMP.
    if (jpeg != ZBK_OK) {
        EXPECT_EQ(Code(jpeg), ZBK_ERROR_FAILED_TO_ENCODE_JPEG);
        EXPECT_FALSE(fs::exists(Path("y.jpg")));
    }
}
