// What the public image, decoder and utility classes answer for null pointers, enumeration values outside
// their enumerations and destinations that cannot hold a result: a code that says so, and nothing changed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "ZembrakCameraAPI/ThermalUtil.h"
#include "ZembrakCameraAPI/internal/WhiteBalance.h"

namespace {

using namespace zembrak::CameraAPI;

// One refused call: its label for failure output, the call itself and the code it must answer. The
// call is held as a function so that ExpectCodes decides when it runs; the lambdas in this file
// capture the test's locals by reference, so a Case must not outlive the test body that built it.
struct Case {
    const char* call;
    std::function<Error()> run;
    ErrorType expected;
};

// Runs the cases in list order and compares only the error type. EXPECT rather than ASSERT lets
// the remaining cases run after a mismatch, and the label tells which one failed.
void ExpectCodes(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(c.run().GetType(), c.expected) << c.call;
    }
}

// An image of that geometry and format whose bytes count up from `first`.
Image Filled(int width, int height, PixelFormat format, uint8_t first = 1) {
    Image image;
    image.Create(width, height, format, 0);
    // Taken after Create, because the view must cover the buffer that Create sized.
    const auto bytes = image.DataBytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast wraps past 255: starting from 0xA0 (160), byte 95 is 255 and byte 96 is 0
        // again, so larger images repeat the pattern.
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return image;
}

// A destination as a caller left it: never filled, so any change shows.
void ExpectUntouched(const Image& image, const char* call) {
    // Holds only for a default-constructed image, which has no buffer and zero sizes. A
    // destination made by Filled would fail here even if nobody touched it; such tests compare a
    // saved copy of the bytes instead.
    EXPECT_EQ(image.data, nullptr) << call;
    EXPECT_EQ(image.data_size, 0u) << call;
    EXPECT_EQ(image.frame_num, 0u) << call;
}

// The process id keeps test processes running side by side apart, but one process gets the same
// path for the same name, so each test picks its own. The id follows the whole name
// ("refused_fill.jpg_1234"), which leaves no usable extension: callers pass the file format
// explicitly. Nothing is created here.
std::string TemporaryPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid())))
        .string();
}

TEST(RefusedArguments, ImageConvertSaveAndLoad) {
    Image src = Filled(4, 2, BayerRG8);
    // A mark no fresh image has: if a refused conversion copied the frame number before giving up,
    // dst would show 77 instead of 0.
    src.frame_num = 77;
    Image dst;
    // No file exists at this path. Load with format 99 must therefore report the format and not
    // the missing file, and Save with format 0 must refuse before it creates anything.
    const std::string path = TemporaryPath("refused_save");
    // All cases share dst, so one check after the list covers them together. Method 99 is tried
    // with two target formats because its refusal must not depend on which pair is being
    // converted.
    ExpectCodes({
        {"Convert(null)", [&] { return src.Convert(nullptr, RGB8, HQ_LINEAR); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"Convert(into itself)", [&] { return src.Convert(&src, RGB8, HQ_LINEAR); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Convert(method -1)", [&] { return src.Convert(&dst, RGB8, DebayerMethod(-1)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Convert(method 5)", [&] { return src.Convert(&dst, RGB8, DebayerMethod(5)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Convert(method 99)", [&] { return src.Convert(&dst, RGB8, DebayerMethod(99)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Convert(method 99, bilinear pair)", [&] { return src.Convert(&dst, BGRa8, DebayerMethod(99)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"Save(null path)", [&] { return src.Save(nullptr, BMP); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"Save(null path, quality)", [&] { return src.Save(nullptr, JPEG, 90); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"Save(format 0)", [&] { return src.Save(path.c_str(), FileFormat(0)); },
         ZBK_ERROR_FORMAT_NOT_SUPPORTED},
        {"Load(null path)", [&] { return dst.Load(nullptr); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"Load(null path, BMP)", [&] { return dst.Load(nullptr, BMP); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"Load(format 99)", [&] { return dst.Load(path.c_str(), FileFormat(99)); },
         ZBK_ERROR_FORMAT_NOT_SUPPORTED},
    });
    ExpectUntouched(dst, "every refused call");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A destination of the right geometry whose data_size was lowered by hand keeps its buffer, which then
// cannot take the whole result: the conversion is refused and the destination keeps every byte.
TEST(RefusedArguments, ConvertRefusesADestinationTooSmallForTheResult) {
    struct Conversion {
        const char* name;
        PixelFormat source;
        PixelFormat target;
        DebayerMethod method;
    };
    // The destination is later built in the row's target format and the source's geometry, so the
    // lowered data_size is the only thing left to refuse.
    const Conversion conversions[] = {
        {"grey to colour", Mono8, RGB8, HQ_LINEAR},
        {"demosaic", BayerRG8, BGRa8, HQ_LINEAR},
        {"bilinear demosaic", BayerRG8, RGB8, BI_LINEAR},
        {"bilinear 12-bit demosaic", BayerRG12, RGB12, BI_LINEAR},
        {"packed through its 8-bit partner", BayerGB12p, RGB8, HQ_LINEAR},
        {"reorder", RGB8, BGR8, OFF},
    };
    for (const auto& c : conversions) {
        Image src = Filled(8, 4, c.source);
        src.frame_num = 77;
        // Starts at 0xA0 while the source starts at 1, so that bytes written by a refused
        // conversion stand out from the old ones.
        Image dst = Filled(8, 4, c.target, 0xA0);
        // Copies the whole allocation, not just data_size bytes, and does so before data_size is
        // lowered; otherwise a write beyond the first 5 bytes would go unnoticed.
        const std::vector<uint8_t> before(dst.data, dst.data + dst.AllocatedDataSize());
        dst.data_size = 5;
        EXPECT_EQ(src.Convert(&dst, c.target, c.method).GetType(), ZBK_ERROR_BUFFER_TOO_SMALL) << c.name;
        EXPECT_EQ(dst.data_size, 5u) << c.name;
        EXPECT_EQ(dst.frame_num, 0u) << c.name;
        // Must stop the test on a mismatch: the comparison below reads before.size() bytes from
        // dst.data and would run past a smaller buffer.
        ASSERT_EQ(dst.AllocatedDataSize(), before.size()) << c.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), dst.data)) << c.name;
        // With its size restored the same destination takes the result.
        dst.data_size = static_cast<uint32_t>(before.size());
        EXPECT_EQ(src.Convert(&dst, c.target, c.method).GetType(), ZBK_OK) << c.name;
        // The frame number follows the source except with BI_LINEAR, which leaves the
        // destination's own 0 in place.
        EXPECT_EQ(dst.frame_num, c.method == BI_LINEAR ? 0u : 77u) << c.name;
    }
}

// Every operation that fills a caller's image sizes its destination as Convert does: a kept buffer whose
// data_size was lowered cannot take the result and is refused with nothing written, and a data_size raised
// past the result is brought back to it, so that the record never claims bytes the result does not have.
TEST(RefusedArguments, FillingOperationsRefuseADestinationTooSmallForTheResult) {
    Image compressed;
    {
        const std::string path = TemporaryPath("refused_fill.jpg");
        // A real JPEG is needed because the decodes below must also succeed once. It is made by
        // saving and loading a file, which can be removed as soon as its bytes are in memory.
        ASSERT_EQ(Filled(8, 4, RGB8).Save(path.c_str(), JPEG).GetType(), ZBK_OK);
        ASSERT_EQ(compressed.Load(path.c_str(), JPEG).GetType(), ZBK_OK);
        std::filesystem::remove(path);
    }
    compressed.frame_num = 77;
    Image thermal = Filled(8, 4, THERMAL16);
    Image grey = Filled(8, 4, Mono8);
    grey.frame_num = 77;
    JPEGDecoder jpeg;
    // Decode answers with a not-initialized code until this has succeeded, which would hide the
    // size error the table looks for.
    ASSERT_EQ(jpeg.Initialize().GetType(), ZBK_OK);
    // Width and height are those of the result, not of the source: at Scale1_2 the 8x4 JPEG gives
    // 4x2. The destination is a parameter of run so that the same operation can be repeated on one
    // image, first refused and then accepted.
    struct Fill {
        const char* name;
        PixelFormat target;
        int width;
        int height;
        std::function<Error(Image&)> run;
    };
    const Fill fills[] = {
        {"colour map", RGBa8, 8, 4,
         [&](Image& d) { return ThermalUtil::ApplyColorMap(&thermal, &d, IronBlack); }},
        {"JPEG to RGB8", RGB8, 8, 4, [&](Image& d) { return jpeg.Decode(&compressed, &d, RGB8, Scale1_1); }},
        {"JPEG to RGBa8", RGBa8, 8, 4,
         [&](Image& d) { return jpeg.Decode(&compressed, &d, RGBa8, Scale1_1); }},
        {"JPEG to RGB8 at half size", RGB8, 4, 2,
         [&](Image& d) { return jpeg.Decode(&compressed, &d, RGB8, Scale1_2); }},
        {"JPEG to BGR8 through a conversion", BGR8, 8, 4,
         [&](Image& d) { return jpeg.Decode(&compressed, &d, BGR8, Scale1_1); }},
        {"conversion", RGB8, 8, 4, [&](Image& d) { return grey.Convert(&d, RGB8, HQ_LINEAR); }},
    };
    for (const Fill& f : fills) {
        Image dst = Filled(f.width, f.height, f.target, 0xA0);
        const uint32_t full = dst.data_size;
        const std::vector<uint8_t> before(dst.data, dst.data + dst.AllocatedDataSize());
        // Below the smallest result in the table, the 24 bytes of a 4x2 RGB8 image.
        dst.data_size = 5;
        EXPECT_EQ(f.run(dst).GetType(), ZBK_ERROR_BUFFER_TOO_SMALL) << f.name;
        EXPECT_EQ(dst.data_size, 5u) << f.name;
        EXPECT_EQ(dst.frame_num, 0u) << f.name;
        ASSERT_EQ(dst.AllocatedDataSize(), before.size()) << f.name;
        EXPECT_TRUE(std::equal(before.begin(), before.end(), dst.data)) << f.name;

        // Claims twice what the result needs, for example 192 where 8x4 RGB8 takes 96. The call
        // must succeed and set the size back to 96 without changing the allocation.
        dst.data_size = full * 2;
        EXPECT_EQ(f.run(dst).GetType(), ZBK_OK) << f.name;
        EXPECT_EQ(dst.data_size, full) << f.name;
        EXPECT_EQ(dst.AllocatedDataSize(), before.size()) << f.name;
        // Shows that the accepted call really wrote: success with the old 0xA0 pattern still in
        // place would otherwise pass.
        EXPECT_FALSE(std::equal(before.begin(), before.end(), dst.data)) << f.name;
    }
}

TEST(RefusedArguments, ImageCopyFromNullThrowsBeforeAnythingChanges) {
    Image image = Filled(4, 2, Mono8);
    // Asks for another geometry and format, so an image resized before the null check would show
    // below as 8x8 RGB8. The next call repeats the image's own geometry, where no resize could
    // give the mistake away.
    EXPECT_THROW(image.Copy(nullptr, 8, 8, RGB8), std::invalid_argument);
    EXPECT_THROW(image.Copy(nullptr, 4, 2, Mono8), std::invalid_argument);
    EXPECT_THROW(image.Copy(nullptr, 4u), std::invalid_argument);
    EXPECT_EQ(image.width, 4);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixel_format, Mono8);
    EXPECT_EQ(image.data_size, 8u);
    EXPECT_EQ(image.data[0], 1);
    // Nothing to copy needs no source.
    EXPECT_NO_THROW(image.Copy(nullptr, 0u));
    // A null destination is tolerated here, unlike a null source with bytes to copy.
    EXPECT_NO_THROW(image.CopyTo(nullptr));
}

TEST(RefusedArguments, Decoders) {
    JPEGDecoder jpeg;
    // Left without Initialize on purpose. Its case also passes null pointers and still expects the
    // not-initialized code, which fixes the order of the two checks.
    JPEGDecoder uninitialised;
    H264Decoder h264;
    H265Decoder h265;
    ASSERT_EQ(jpeg.Initialize().GetType(), ZBK_OK);
    Image jpegSource;
    // Only the payload type is set to suit each decoder; no encoded picture is stored, since every
    // case must be refused before decoding starts.
    jpegSource.Create(16, 0, PT_JPEG);
    Image h264Source;
    h264Source.Create(16, 0, PT_ZBK_H264);
    Image h265Source;
    h265Source.Create(16, 0, PT_ZBK_H265);
    Image dst;
    ExpectCodes({
        {"JPEG Decode(null source)", [&] { return jpeg.Decode(nullptr, &dst, RGB8, Scale1_1); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"JPEG Decode(null destination)", [&] { return jpeg.Decode(&jpegSource, nullptr, RGB8, Scale1_1); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"JPEG Decode(scale 0)", [&] { return jpeg.Decode(&jpegSource, &dst, RGB8, JpegScale(0)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"JPEG Decode(scale 3)", [&] { return jpeg.Decode(&jpegSource, &dst, RGB8, JpegScale(3)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"JPEG Decode(scale -8)", [&] { return jpeg.Decode(&jpegSource, &dst, RGB8, JpegScale(-8)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"JPEG Decode(uninitialised, null)",
         [&] { return uninitialised.Decode(nullptr, nullptr, RGB8, Scale1_1); },
         ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER},
        {"H264 Decode(null source)", [&] { return h264.Decode(nullptr, &dst, RGB8); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"H264 Decode(null destination)", [&] { return h264.Decode(&h264Source, nullptr, RGB8); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"H265 Decode(null source)", [&] { return h265.Decode(nullptr, &dst, RGB8); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"H265 Decode(null destination)", [&] { return h265.Decode(&h265Source, nullptr, RGB8); },
         ZBK_ERROR_INVALID_ARGUMENT},
    });
    ExpectUntouched(dst, "every refused decode");
}

TEST(RefusedArguments, ThermalUtil) {
    Image thermal = Filled(4, 2, THERMAL16);
    // A valid image of the wrong format: it must get the format code, while null pointers, unknown
    // maps and a source used as its own destination get the argument code.
    Image grey = Filled(4, 2, Mono8);
    Image dst;
    ExpectCodes({
        {"ApplyColorMap(null source)", [&] { return ThermalUtil::ApplyColorMap(nullptr, &dst, Rainbow); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"ApplyColorMap(null destination)",
         [&] { return ThermalUtil::ApplyColorMap(&thermal, nullptr, Rainbow); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"ApplyColorMap(map 16)",
         [&] { return ThermalUtil::ApplyColorMap(&thermal, &dst, ThermalColorMap(16)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"ApplyColorMap(map -1)",
         [&] { return ThermalUtil::ApplyColorMap(&thermal, &dst, ThermalColorMap(-1)); },
         ZBK_ERROR_INVALID_ARGUMENT},
        {"ApplyColorMap(into itself)",
         [&] { return ThermalUtil::ApplyColorMap(&thermal, &thermal, Rainbow); }, ZBK_ERROR_INVALID_ARGUMENT},
        {"ApplyColorMap(not thermal)", [&] { return ThermalUtil::ApplyColorMap(&grey, &dst, Rainbow); },
         ZBK_ERROR_FORMAT_NOT_SUPPORTED},
    });
    ExpectUntouched(dst, "every refused colour map");
}

TEST(RefusedArguments, PixelFormatUtilNamesNoCodeItDoesNotKnow) {
    // THERMAL16 is a format that other tests here create and colour-map, yet this utility treats
    // it like the two made-up values.
    for (const PixelFormat format : {PixelFormat(0x12345), PixelFormat(-1), THERMAL16}) {
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatName(format), "UnknownPixelFormat") << format;
        EXPECT_STREQ(PixelFormatUtil::GetPixelFormatDescription(format), "Unknown pixel format value")
            << format;
        EXPECT_FALSE(PixelFormatUtil::Is3DFormat(format)) << format;
    }
}

TEST(RefusedArguments, WhiteBalanceWithoutACameraHasNoNodeMap) {
    // Built outside the try block: construction with a null camera must succeed, and the error is
    // due only when OnePush needs the node map.
    ImageProc::WhiteBalance balance(nullptr);
    Image image = Filled(4, 2, BayerRG8);
    try {
        balance.OnePush(&image);
        // Reached only if OnePush returned normally; without it a missing exception would pass
        // silently.
        ADD_FAILURE() << "no exception";
    } catch (Exception& e) {
        EXPECT_EQ(e.Type(), ZBK_ERROR_FAILED_TO_LOAD_XML) << e.What();
    }
}

}  // namespace
