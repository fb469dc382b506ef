/*
 * Runs computed pictures through the JPEG encoder and decoder and checks pixels, result codes and
 * messages. Encoded bytes are wrapped in an Image with payload type PT_JPEG, which the decoder
 * accepts once it has been initialized, and are decoded to a requested format and scale. A
 * recurring rule is that a failed decode leaves the destination as it was, which is checked by
 * comparing snapshots taken before and after the call. The encoder keeps its state between calls,
 * so its output is compared byte for byte with that of a compressor used once. Two cases add
 * threads: one shares a decoder while it is being released, the other saves many files at once.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "ZembrakCameraAPI/imaging/internal/JPEGEncoder.h"

using namespace zembrak::CameraAPI;
using ::testing::HasSubstr;

namespace {

// Reduces an Error to its integer type, so it can be compared with the ZBK_ constants and is
// printed as a number when a check fails.
int Code(Error e) {
    return e.GetType();
}

// A smooth RGB test picture; sharp noise would make lossy round trips meaningless.
std::vector<std::uint8_t> Picture(int width, int height, int channels) {
    // Converting width first makes the whole product a size_t instead of an int.
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * channels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Values rise by 3 per column and 2 per row, with channels 40 apart, so swapped
                // rows, columns or channels give different bytes. The mask wraps at 256: in row 0,
                // channel 0, column 85 holds 255 and column 86 holds 2.
                pixels[(std::size_t(y) * width + x) * channels + c] =
                    std::uint8_t((x * 3 + y * 2 + c * 40) & 0xFF);
            }
        }
    }
    return pixels;
}

std::vector<std::uint8_t> Encode(int width, int height, int bpp, int quality = 95) {
    const auto pixels = Picture(width, height, bpp / 8);
    JPEGEncoder encoder;
    // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(Code(encoder.Encode(pixels, width, height, bpp, quality)), ZBK_OK);
    // The bytes are copied out because the encoder that holds them is destroyed on return.
    return {encoder.Compressed().begin(), encoder.Compressed().end()};
}

void AsJPEGImage(const std::vector<std::uint8_t>& bytes, Image& image) {
    // The creation has to come first: the size-based Copy only writes into a buffer that is
    // already large enough.
    image.Create(unsigned(bytes.size()), 0u, PT_JPEG);
    image.Copy(bytes.data(), unsigned(bytes.size()));
}

class JPEGDecoderTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running with a decoder that is not
    // initialized.
    void SetUp() override { ASSERT_EQ(Code(decoder_.Initialize()), ZBK_OK); }
    JPEGDecoder decoder_;
};

}  // namespace

TEST_F(JPEGDecoderTest, LifecycleGatesDecoding) {
    Image src;
    AsJPEGImage(Encode(16, 8, 24), src);
    Image dst;
    EXPECT_TRUE(decoder_.IsInitialized());
    // Initializing twice succeeds, as does the second Release below, so callers need not track the
    // state themselves.
    EXPECT_EQ(Code(decoder_.Initialize()), ZBK_OK);
    EXPECT_EQ(Code(decoder_.Release()), ZBK_OK);
    EXPECT_FALSE(decoder_.IsInitialized());
    EXPECT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, Scale1_1)), ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER);
    EXPECT_EQ(Code(decoder_.Release()), ZBK_OK);
    // Release is not final: after another Initialize the same object decodes again.
    ASSERT_EQ(Code(decoder_.Initialize()), ZBK_OK);
    EXPECT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, Scale1_1)), ZBK_OK);

    JPEGDecoder fresh;
    EXPECT_FALSE(fresh.IsInitialized());
    EXPECT_EQ(Code(fresh.Decode(&src, &dst, RGB8, Scale1_1)), ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER);
}

TEST_F(JPEGDecoderTest, OutputSizeFollowsTheScaleRoundedUp) {
    Image src;
    AsJPEGImage(Encode(641, 481, 24), src);
    struct Case {
        JpegScale scale;
        int width, height;
    };
    // 641 x 481 divides evenly by none of the scales, so rounding shows in each one: 641 / 2 =
    // 320.5 gives 321, 641 / 4 = 160.25 gives 161, and 641 / 8 = 80.125 gives 81.
    for (const Case c : {Case{Scale1_1, 641, 481}, Case{Scale1_2, 321, 241}, Case{Scale1_4, 161, 121},
                         Case{Scale1_8, 81, 61}}) {
        Image dst;
        ASSERT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, c.scale)), ZBK_OK) << c.scale;
        EXPECT_EQ(dst.width, c.width);
        EXPECT_EQ(dst.height, c.height);
        EXPECT_EQ(dst.pixel_format, RGB8);
        EXPECT_EQ(dst.bpp, 24);
        EXPECT_EQ(dst.data_size, unsigned(c.width * c.height * 3));
    }
    Image tiny;
    AsJPEGImage(Encode(3, 1, 24), tiny);
    Image dst;
    // Rounding up also keeps a side from reaching 0: 3 / 8 and 1 / 8 both become 1.
    ASSERT_EQ(Code(decoder_.Decode(&tiny, &dst, RGB8, Scale1_8)), ZBK_OK);
    EXPECT_EQ(dst.width, 1);
    EXPECT_EQ(dst.height, 1);
}

TEST_F(JPEGDecoderTest, ScaleOutsideTheFourIsAnInvalidArgument) {
    Image src;
    AsJPEGImage(Encode(16, 16, 24), src);
    // The values lie below, between and above the valid ones. The null data pointer checked
    // afterwards shows that the scale is refused before the destination is allocated.
    for (int scale : {0, 3, -1, 16}) {
        Image dst;
        EXPECT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, static_cast<JpegScale>(scale))),
                  ZBK_ERROR_INVALID_ARGUMENT)
            << scale;
        EXPECT_EQ(dst.data, nullptr);
    }
}

TEST_F(JPEGDecoderTest, RGBAHasOpaqueAlphaAndTheRGBSamples) {
    Image src;
    // An odd size such as 33 x 17 would expose row padding: a 99-byte RGB row padded to 100 would
    // shift the samples from the second row on.
    AsJPEGImage(Encode(33, 17, 24), src);
    Image rgb, rgba;
    ASSERT_EQ(Code(decoder_.Decode(&src, &rgb, RGB8, Scale1_1)), ZBK_OK);
    ASSERT_EQ(Code(decoder_.Decode(&src, &rgba, RGBa8, Scale1_1)), ZBK_OK);
    EXPECT_EQ(rgba.pixel_format, RGBa8);
    EXPECT_EQ(rgba.bpp, 32);
    ASSERT_EQ(rgba.data_size, 33u * 17u * 4u);
    for (std::size_t i = 0; i < 33u * 17u; ++i) {
        ASSERT_EQ(rgba.data[4 * i + 3], 255) << i;
        for (int c = 0; c < 3; ++c) {
            ASSERT_EQ(rgba.data[4 * i + c], rgb.data[3 * i + c]) << i;
        }
    }
}

TEST_F(JPEGDecoderTest, OtherFormatsGoThroughConversion) {
    Image src;
    AsJPEGImage(Encode(20, 10, 24), src);
    Image rgb, bgr;
    ASSERT_EQ(Code(decoder_.Decode(&src, &rgb, RGB8, Scale1_2)), ZBK_OK);
    ASSERT_EQ(Code(decoder_.Decode(&src, &bgr, BGR8, Scale1_2)), ZBK_OK);
    EXPECT_EQ(bgr.pixel_format, BGR8);
    ASSERT_EQ(bgr.data_size, rgb.data_size);
    // BGR8 swaps the first and third byte of each pixel. The samples must match exactly because
    // both images come from the same JPEG at the same scale.
    for (std::size_t i = 0; i < rgb.data_size; i += 3) {
        ASSERT_EQ(bgr.data[i], rgb.data[i + 2]);
        ASSERT_EQ(bgr.data[i + 1], rgb.data[i + 1]);
        ASSERT_EQ(bgr.data[i + 2], rgb.data[i]);
    }
}

TEST_F(JPEGDecoderTest, RejectsWrongOrBrokenSources) {
    const auto jpeg = Encode(16, 16, 24);
    Image dst;

    Image image;
    AsJPEGImage(jpeg, image);
    // The bytes are still a valid JPEG, so the refusal rests on the payload type alone.
    image.payload_type = PT_IMAGE;
    EXPECT_EQ(Code(decoder_.Decode(&image, &dst, RGB8, Scale1_1)), ZBK_ERROR_FORMAT_NOT_SUPPORTED);

    Image empty;
    // The payload type passes here, so the missing buffer is what fails, with an error code of its
    // own and a message.
    empty.payload_type = PT_JPEG;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Code(decoder_.Decode(&empty, &dst, RGB8, Scale1_1)), ZBK_ERROR_FAILED_TO_DECODE_JPEG);
    // glibc prints a null pointer as (nil), so the expected text depends on that C library.
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("JpegDecoder: invalid input for GetSize (raw=(nil), size=0, pWidth="));

    Image garbage;
    // A JPEG stream begins with FF D8, so a run of 0x5A bytes has no readable header.
    AsJPEGImage(std::vector<std::uint8_t>(100, 0x5A), garbage);
    EXPECT_EQ(Code(decoder_.Decode(&garbage, &dst, RGB8, Scale1_1)), ZBK_ERROR_FAILED_TO_DECODE_JPEG);

    EXPECT_EQ(Code(decoder_.Decode(nullptr, &dst, RGB8, Scale1_1)), ZBK_ERROR_INVALID_ARGUMENT);
    // The source still has the wrong payload type from above, so this result also shows that null
    // pointers are checked before the payload.
    EXPECT_EQ(Code(decoder_.Decode(&image, nullptr, RGB8, Scale1_1)), ZBK_ERROR_INVALID_ARGUMENT);
}

TEST_F(JPEGDecoderTest, HugeDimensionsAreRefusedBeforeAllocating) {
    auto jpeg = Encode(16, 16, 24);
    // Rewrite the frame header (SOF0: FF C0, length, precision, height, width) to 16000 x 16000.
    bool patched = false;
    // The search starts behind the two-byte start marker. The bound keeps the last byte patched,
    // at i + 8, inside the vector.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // 0x3E80 is 16000, stored high byte first: height in these two bytes, width in the
            // next two.
            jpeg[i + 5] = 0x3E;
            jpeg[i + 6] = 0x80;
            jpeg[i + 7] = 0x3E;
            jpeg[i + 8] = 0x80;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    Image src;
    AsJPEGImage(jpeg, src);
    Image dst;
    // At full scale the result would need 16000 * 16000 * 3 = 768000000 bytes. The refusal follows
    // from the header, before the destination gets a buffer.
    EXPECT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, Scale1_1)), ZBK_ERROR_FAILED_TO_DECODE_JPEG);
    EXPECT_EQ(dst.data, nullptr);
    // At 1/8 the picture is 2000 x 2000: it fits, so the header passes and the decode itself fails,
    // leaving the destination without that geometry or buffer.
    src.time_stamp = 1234;
    // The source carries stamps so that the checks below can tell whether a failed decode passed
    // them on.
    src.frame_num = 99;
    EXPECT_EQ(Code(decoder_.Decode(&src, &dst, RGBa8, Scale1_8)), ZBK_ERROR_FAILED_TO_DECODE_JPEG);
    EXPECT_EQ(dst.width, 0);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.time_stamp, 0u);
    EXPECT_EQ(dst.frame_num, 0u);
}

namespace {

// Everything an image holds, to tell whether a call changed it.
struct ImageState {
    // Widening every field to one integer type lets a single vector hold them all. Reading the
    // pixels through DataBytes keeps the snapshot inside the allocation when data_size has been
    // changed by hand.
    explicit ImageState(const Image& image)
        : fields{image.width,
                 image.height,
                 image.bpp,
                 std::int64_t(image.time_stamp),
                 std::int64_t(image.frame_num),
                 image.frame_type,
                 image.trigger_source,
                 image.data_size,
                 image.chunk_size,
                 image.payload_type,
                 image.pixel_format,
                 image.data_capacity,
                 image.chunk_capacity},
          data(image.data),
          bytes(image.DataBytes().begin(), image.DataBytes().end()) {}
    // The data member is compared as an address, so a new buffer with equal bytes still counts as
    // a change.
    bool operator==(const ImageState&) const = default;

    std::vector<std::int64_t> fields;
    const unsigned char* data;
    std::vector<std::uint8_t> bytes;
};

// A 64 x 48 JPEG whose scan data stops after `keep` bytes: the header reads, the decode fails.
std::vector<std::uint8_t> CutShort(std::size_t keep) {
    auto jpeg = Encode(64, 48, 24);
    for (std::size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {  // start of scan
            // Two marker bytes and the 12-byte scan header of a three-component picture stay,
            // followed by keep bytes of scan data. With keep at 20, 34 bytes remain from the
            // marker on.
            jpeg.resize(i + 2 + 12 + keep);
            break;
        }
    }
    return jpeg;
}

}  // namespace

// A decode that fails leaves the destination as it was, whatever it held, for every target format; one
// that succeeds into an image of the same geometry keeps the rest of its record, as before.
TEST_F(JPEGDecoderTest, FailedDecodeLeavesTheDestinationAsItWas) {
    Image truncated;
    AsJPEGImage(CutShort(20), truncated);
    Image good;
    AsJPEGImage(Encode(64, 48, 24), good);
    good.time_stamp = 77;
    Image reference;
    ASSERT_EQ(Code(decoder_.Decode(&good, &reference, RGB8, Scale1_1)), ZBK_OK);

    // The order matters: later code picks entries by index, 1 for the matching geometry and 3 for
    // the lowered data_size.
    const std::function<void(Image&)> destinations[] = {
        [](Image&) {},  // empty
        [](Image& d) {  // the geometry of the result, with pixels and a record of its own
            d.Create(64, 48, RGB8, 0);
            // The fill value makes partly decoded rows visible in a buffer that the decoder could
            // have written to directly.
            std::fill(d.data, d.data + d.data_size, 0x33);
            d.time_stamp = 5;
            d.frame_num = 6;
            d.frame_type = static_cast<FrameType>(2);
            d.payload_type = PT_JPEG;
        },
        [](Image& d) {  // another geometry, with chunk data
            d.Create(3, 3, Mono8, 8);
            std::fill(d.data, d.data + d.data_size, 0x44);
        },
        [](Image& d) {  // the result's geometry with data_size lowered by hand
            d.Create(64, 48, RGBa8, 0);
            // The buffer still holds 64 * 48 * 4 = 12288 bytes; only the field says 100.
            d.data_size = 100;
        },
    };
    for (const PixelFormat format : {RGB8, RGBa8, BGR8}) {
        for (std::size_t i = 0; i < std::size(destinations); ++i) {
            Image dst;
            destinations[i](dst);
            // The snapshot copies the pixels, so it stays valid whatever the decode does to the
            // image.
            const ImageState before(dst);
            // The lowered data_size is refused up front where the result would land in it.
            const int expected =
                format == RGBa8 && i == 3 ? ZBK_ERROR_BUFFER_TOO_SMALL : ZBK_ERROR_FAILED_TO_DECODE_JPEG;
            // Entry 3 is an RGBa8 image, so its lowered data_size matters only for an RGBa8
            // target. For RGB8 and BGR8 the format differs, and the truncated stream is what
            // fails.
            EXPECT_EQ(Code(decoder_.Decode(&truncated, &dst, format, Scale1_1)), expected)
                << format << " " << i;
            EXPECT_TRUE(ImageState(dst) == before) << format << " " << i;
        }
    }

    // Decoding frame after frame into one image: each result is the picture, and the caller's record stays.
    Image dst;
    destinations[1](dst);
    // Each round follows a good decode with a failing one, so the next good decode also shows that
    // the failure left nothing behind in the decoder.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(Code(decoder_.Decode(&good, &dst, RGB8, Scale1_1)), ZBK_OK);
        EXPECT_EQ(dst.frame_type, static_cast<FrameType>(2));
        EXPECT_EQ(dst.payload_type, PT_JPEG);
        // The stamp comes from the source and replaces the 5 set earlier, while the frame and
        // payload types stay the destination's.
        EXPECT_EQ(dst.time_stamp, 77u);
        ASSERT_EQ(dst.data_size, reference.data_size);
        EXPECT_TRUE(std::equal(dst.data, dst.data + dst.data_size, reference.data));
        const ImageState decoded(dst);
        EXPECT_EQ(Code(decoder_.Decode(&truncated, &dst, RGB8, Scale1_1)), ZBK_ERROR_FAILED_TO_DECODE_JPEG);
        EXPECT_TRUE(ImageState(dst) == decoded);
    }
    // A data_size lowered by hand is refused without writing, as before.
    destinations[3](dst);
    const ImageState lowered(dst);
    // The source is intact here, so the refusal can only come from the lowered data_size.
    EXPECT_EQ(Code(decoder_.Decode(&good, &dst, RGBa8, Scale1_1)), ZBK_ERROR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(ImageState(dst) == lowered);
}

TEST_F(JPEGDecoderTest, DecodesInPlace) {
    Image src;
    AsJPEGImage(Encode(24, 16, 24), src);
    Image expected;
    ASSERT_EQ(Code(decoder_.Decode(&src, &expected, RGB8, Scale1_2)), ZBK_OK);
    src.frame_num = 3;
    // The destination is the buffer being read, so the compressed bytes must be used up before the
    // result replaces them. The separate decode above supplies the pixels to expect.
    ASSERT_EQ(Code(decoder_.Decode(&src, &src, RGB8, Scale1_2)), ZBK_OK);
    // The picture is 12 x 8 after halving and does not match the old record, so the image is
    // rebuilt and its payload type changes from PT_JPEG.
    EXPECT_EQ(src.payload_type, PT_IMAGE);
    EXPECT_EQ(src.width, 12);
    EXPECT_EQ(src.frame_num, 3u);
    ASSERT_EQ(src.data_size, expected.data_size);
    EXPECT_TRUE(std::equal(src.data, src.data + src.data_size, expected.data));
}

TEST_F(JPEGDecoderTest, CarriesTimeStampAndFrameNumber) {
    Image src;
    // A greyscale JPEG is used here, so this also covers expanding one channel to RGB8.
    AsJPEGImage(Encode(8, 8, 8), src);
    src.time_stamp = 42;
    src.frame_num = 7;
    Image dst;
    ASSERT_EQ(Code(decoder_.Decode(&src, &dst, RGB8, Scale1_1)), ZBK_OK);
    EXPECT_EQ(dst.time_stamp, 42u);
    EXPECT_EQ(dst.frame_num, 7u);
}

TEST_F(JPEGDecoderTest, OneDecoderServesSeveralThreadsWhileReleased) {
    Image src;
    AsJPEGImage(Encode(64, 48, 24), src);
    Image reference;
    ASSERT_EQ(Code(decoder_.Decode(&src, &reference, RGB8, Scale1_2)), ZBK_OK);
    std::atomic<int> mismatches{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        // The workers share the decoder and the source, but each has its own destination, so a
        // wrong pixel points to state shared inside the decoder.
        workers.emplace_back([&] {
            Image dst;
            for (int i = 0; i < 200; ++i) {
                const Error e = decoder_.Decode(&src, &dst, RGB8, Scale1_2);
                // A concurrent Release may refuse the call up front; any decode that runs must be right.
                if (e == ZBK_OK && !std::equal(dst.data, dst.data + dst.data_size, reference.data)) {
                    ++mismatches;
                } else if (e != ZBK_OK && e != ZBK_ERROR_NOT_INITIALIZED_JPEG_DECODER) {
                    ++mismatches;
                }
            }
        });
    }
    // Each pass ends with Initialize, so the decoder is ready again whenever the loop stops.
    std::thread toggler([&] {
        while (!stop) {
            decoder_.Release();
            decoder_.Initialize();
        }
    });
    for (auto& w : workers) {
        w.join();
    }
    // The flag is set only after the workers have finished, so the decoder is toggled throughout
    // their run. The toggler is then joined before the locals it refers to go away.
    stop = true;
    toggler.join();
    EXPECT_EQ(mismatches, 0);
}

TEST(JPEGEncoderTest, RefusesInvalidInputWithItsMessage) {
    // 8 x 8 pixels of 4 bytes make 256 bytes, enough for the valid call and for the 4 x 4 cases.
    const auto pixels = Picture(8, 8, 4);
    struct Case {
        const unsigned char* data;
        int width, height, bpp;
        const char* message;
    };
    // One input is wrong in each case: a depth other than 8, 24 or 32, a zero width, a negative
    // height, a null pointer, and a size that needs 64 * 64 * 4 = 16384 bytes where 256 are given.
    const Case cases[] = {
        {pixels.data(), 4, 4, 16, "width=4, height=4, bpp=16)"},
        {pixels.data(), 0, 4, 24, "width=0, height=4, bpp=24)"},
        {pixels.data(), 4, -1, 24, "width=4, height=-1, bpp=24)"},
        {nullptr, 4, 4, 24, "(raw=(nil), width=4, height=4, bpp=24)"},
        {pixels.data(), 64, 64, 32, "width=64, height=64, bpp=32)"},  // more than the buffer holds
    };
    JPEGEncoder encoder;
    for (const auto& c : cases) {
        // What an earlier call left must not pass for this call's result.
        ASSERT_EQ(Code(encoder.Encode(pixels, 8, 8, 32, 90)), ZBK_OK);
        ::testing::internal::CaptureStderr();
        const Error e =
            encoder.Encode(std::span(c.data, c.data ? pixels.size() : 0), c.width, c.height, c.bpp, 90);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Code(e), ZBK_ERROR_FAILED_TO_ENCODE_JPEG);
        EXPECT_THAT(err, HasSubstr("JpegEncoder: invalid input (raw="));
        EXPECT_THAT(err, HasSubstr(c.message));
        // The successful call before this one left a JPEG in the encoder, so an empty result shows
        // that a refusal clears it.
        EXPECT_TRUE(encoder.Compressed().empty());
    }
}

TEST(JPEGEncoderTest, QualityOutsideTurboJPEGsRangeFailsSilently) {
    const auto pixels = Picture(8, 8, 3);
    JPEGEncoder encoder;
    // The two values lie on either side of what TurboJPEG accepts. The size and depth are valid,
    // so the encoder's own input message must not appear.
    for (int quality : {-1, 101}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(Code(encoder.Encode(pixels, 8, 8, 24, quality)), ZBK_ERROR_FAILED_TO_ENCODE_JPEG);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(encoder.Compressed().empty());
    }
    // The encoder works again after a failed compression.
    EXPECT_EQ(Code(encoder.Encode(pixels, 8, 8, 24, 90)), ZBK_OK);
    EXPECT_FALSE(encoder.Compressed().empty());
}

TEST(JPEGEncoderTest, WritesFilesAndReportsUnwritablePaths) {
    const auto pixels = Picture(8, 8, 1);
    // The parent directory does not exist, so the file cannot be opened. The code for saving is
    // expected, not the one for encoding, because the picture itself is valid.
    EXPECT_EQ(Code(JPEGEncoder::EncodeToFile("/nonexistent-dir/x.jpg", pixels, 8, 8, 8, 90)),
              ZBK_ERROR_FAILED_TO_SAVE_IMAGE);
}

namespace {

// The JPEG of a compressor made for this one call with an output buffer that TurboJPEG allocates and grows
// itself: what the encoder gave before it kept its compressor and buffer.
std::vector<std::uint8_t> FreshCompressorJPEG(const std::vector<std::uint8_t>& pixels, int width, int height,
                                              int bpp, int quality) {
    tjhandle handle = tjInitCompress();
    // A null pointer with size 0 makes tjCompress2 allocate the output itself; that memory has to
    // go back through tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // TJPF_RGBX reads four bytes per pixel and ignores the fourth, so alpha does not reach the
    // JPEG.
    const int format = bpp == 8 ? TJPF_GRAY : bpp == 24 ? TJPF_RGB : TJPF_RGBX;
    const int sampling = bpp == 8 ? TJSAMP_GRAY : TJSAMP_444;
    // The pitch of 0 means tightly packed rows, which is how Picture lays them out. Format,
    // subsampling and flags must equal the encoder's, since the results are compared byte for
    // byte.
    EXPECT_EQ(tjCompress2(handle, pixels.data(), width, 0, height, format, &out, &size, sampling, quality,
                          TJFLAG_FASTDCT),
              0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

struct Geometry {
    int width, height, bpp;
};

// Same geometries again and again, a larger one, smaller ones, and grey beside colour of one size (which
// tjBufSize sizes differently).
constexpr Geometry kGeometries[] = {{64, 48, 24}, {64, 48, 24}, {640, 480, 32}, {64, 48, 24}, {1, 1, 24},
                                    {33, 17, 8},  {33, 17, 24}, {500, 3, 8},    {33, 17, 8}};

}  // namespace

TEST(JPEGEncoderTest, ReusedEncoderGivesTheBytesOfAFreshCompressorAndFitsItsBufferToEachGeometry) {
    JPEGEncoder encoder;
    int quality = 70;
    for (const Geometry& g : kGeometries) {
        SCOPED_TRACE(std::to_string(g.width) + "x" + std::to_string(g.height) + "x" + std::to_string(g.bpp));
        const auto pixels = Picture(g.width, g.height, g.bpp / 8);
        // The quality alternates, starting with 95 and then 70, so the second 64 x 48 picture
        // differs from the first in quality alone, and a table kept from the earlier call would
        // change its bytes.
        quality = quality == 70 ? 95 : 70;
        ASSERT_EQ(Code(encoder.Encode(pixels, g.width, g.height, g.bpp, quality)), ZBK_OK);
        const std::vector<std::uint8_t> got(encoder.Compressed().begin(), encoder.Compressed().end());
        EXPECT_TRUE(got == FreshCompressorJPEG(pixels, g.width, g.height, g.bpp, quality));
        // Sized for this geometry, not kept at the largest one seen.
        EXPECT_EQ(encoder.Capacity(), tjBufSize(g.width, g.height, g.bpp == 8 ? TJSAMP_GRAY : TJSAMP_444));
    }
}

TEST(JPEGEncoderTest, ParallelSavesEachWriteTheirOwnPicture) {
    // Threads save JPEG files of different geometries at once, each through its own encoder: any buffer
    // shared between them, or kept from another geometry, shows as a file that is not its picture's JPEG.
    namespace fs = std::filesystem;
    // The process id keeps test runs that overlap from deleting each other's files.
    const fs::path dir = fs::temp_directory_path() / ("zbk_jpeg_parallel_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<Image> images(std::size(kGeometries));
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Geometry& g = kGeometries[i];
        const PixelFormat format = g.bpp == 8 ? Mono8 : g.bpp == 24 ? RGB8 : RGBa8;
        images[i].Create(g.width, g.height, format, 0);
        const auto pixels = Picture(g.width, g.height, g.bpp / 8);
        std::copy(pixels.begin(), pixels.end(), images[i].data);
        // The comparison holds as long as Save compresses at quality 95; a change to that default
        // has to be made here too.
        expected.push_back(FreshCompressorJPEG(pixels, g.width, g.height, g.bpp, 95));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                for (std::size_t k = 0; k < images.size(); ++k) {
                    // Each thread starts at a different picture and wraps around: with nine
                    // images, thread 1 begins at 1 and ends at (8 + 1) % 9 = 0. This puts
                    // different geometries in work at the same moment.
                    const std::size_t i = (k + static_cast<std::size_t>(t)) % images.size();
                    // The name holds the thread and image but not the round, so threads never
                    // share a file and later rounds overwrite their own.
                    const std::string path =
                        (dir / ("t" + std::to_string(t) + "_" + std::to_string(i) + ".jpg")).string();
                    if (images[i].Save(path.c_str(), JPEG) != ZBK_OK) {
                        ++wrong;
                        // A failed save is counted once; reading the file back would count it
                        // again.
                        continue;
                    }
                    std::ifstream in(path, std::ios::binary);
                    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                                          std::istreambuf_iterator<char>()};
                    if (bytes != expected[i]) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // The directory is removed before the check, so a failing result leaves no files behind.
    fs::remove_all(dir);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(JPEGEncoderTest, EncodedPicturesDecodeCloseToTheInput) {
    JPEGDecoder decoder;
    ASSERT_EQ(Code(decoder.Initialize()), ZBK_OK);
    for (int bpp : {8, 24, 32}) {
        // At 40 x 24 the largest of the compared samples is 39 * 3 + 23 * 2 + 80 = 243, so nothing
        // wraps and there are no sharp edges to widen the error.
        const auto pixels = Picture(40, 24, bpp / 8);
        JPEGEncoder encoder;
        ASSERT_EQ(Code(encoder.Encode(pixels, 40, 24, bpp, 98)), ZBK_OK);
        const auto out = encoder.Compressed();
        Image src;
        src.Create(unsigned(out.size()), 0u, PT_JPEG);
        src.Copy(out.data(), unsigned(out.size()));
        Image dst;
        // Grey pictures are decoded to RGB8 as well, so the output has three bytes per pixel where
        // the input had one.
        ASSERT_EQ(Code(decoder.Decode(&src, &dst, bpp == 32 ? RGBa8 : RGB8, Scale1_1)), ZBK_OK);
        const int step = bpp == 32 ? 4 : 3;
        int worst = 0;
        for (std::size_t i = 0; i < 40u * 24u; ++i) {
            // For grey the first output channel stands for all three. Alpha is left out for 32
            // bits, since a JPEG does not carry it.
            for (int c = 0; c < (bpp == 8 ? 1 : 3); ++c) {
                const int expected = pixels[i * (bpp / 8) + c];
                worst = std::max(worst, std::abs(int(dst.data[i * step + c]) - expected));
            }
        }
        // The bound applies to the worst single sample, not an average, so one misplaced pixel is
        // enough to fail.
        EXPECT_LE(worst, 12) << bpp;
    }
}
