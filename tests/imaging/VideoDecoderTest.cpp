#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "DecoderTestSupport.h"
#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"

// What the H.264 and H.265 decoders answer alike, run on each of them.

using namespace zembrak::CameraAPI;
using namespace video_test;

namespace {

template <class Decoder>
class VideoDecoderStreams : public EncodedStreamSuite<Decoder> {
    static_assert(!std::is_copy_constructible_v<Decoder> && !std::is_copy_assignable_v<Decoder>,
                  "a copied decoder would share its context");
};

struct DecoderName {
    template <class Decoder>
    static std::string GetName(int) {
        return DecoderTraits<Decoder>::kName;
    }
};

using Decoders = ::testing::Types<H264Decoder, H265Decoder>;
TYPED_TEST_SUITE(VideoDecoderStreams, Decoders, DecoderName);

// Without B-frames every unit gives its own picture, stamped with its own number.
TYPED_TEST(VideoDecoderStreams, WithoutBFramesEachUnitGivesItsOwnPicture) {
    const EncodedStream& s = this->S();
    const Decoded d = DecodeAll(this->decoder_, s.units);
    ASSERT_EQ(d.pictures.size(), s.units.size());
    for (std::size_t i = 0; i < d.pictures.size(); ++i) {
        EXPECT_EQ(d.pictures[i].frame_num, i);
        EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i]);
    }
}

// The units with a 4-byte big-endian length in front of each NAL unit instead of a start code decode to the
// same pictures.
TYPED_TEST(VideoDecoderStreams, LengthPrefixedUnitsDecodeLikeAnnexB) {
    const EncodedStream& s = this->S();
    std::vector<std::vector<uint8_t>> prefixed;
    for (std::span<const uint8_t> u : s.units) {
        std::vector<uint8_t> out;
        for (const H264AccessUnit::NalUnit& n :
             H264AccessUnit::ListNalUnits(DecoderTraits<TypeParam>::kCodec, u)) {
            const uint32_t len = uint32_t(n.end - n.begin);
            out.insert(out.end(), {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
            out.insert(out.end(), u.begin() + std::ptrdiff_t(n.begin), u.begin() + std::ptrdiff_t(n.end));
        }
        prefixed.push_back(std::move(out));
    }
    const Decoded d =
        DecodeAll(this->decoder_, std::vector<std::span<const uint8_t>>(prefixed.begin(), prefixed.end()));
    ASSERT_EQ(d.pictures.size(), s.units.size());
    for (std::size_t i = 0; i < d.pictures.size(); ++i) {
        EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i]) << i;
    }
}

// FFmpeg reports the reference a lost frame leaves missing (for H.264 only in its log): the next picture
// comes with the warning, the pictures before it are clean, and from the next I frame on everything is exact
// and clean again.
TYPED_TEST(VideoDecoderStreams, LostFrameGivesTheMissingReferenceWarning) {
    const EncodedStream& s = this->S();
    std::vector<std::span<const uint8_t>> lost = s.units;
    lost.erase(lost.begin() + 3);
    const Decoded d = DecodeAll(this->decoder_, lost);
    ASSERT_EQ(d.pictures.size(), lost.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(d.results[i], ZBK_OK);
        EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i]) << i;
    }
    EXPECT_EQ(d.results[3], DecoderTraits<TypeParam>::kMissingReference);
    EXPECT_EQ(d.pictures[3].frame_num, 3u);
    for (std::size_t i = 9; i < lost.size(); ++i) {
        EXPECT_EQ(d.results[i], ZBK_OK) << i;
        EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i + 1]) << i;
    }
}

// A destination of the picture's geometry whose data_size was lowered by hand cannot take the picture: the
// conversion refuses it as Image::Convert does, and the NV12 transfer finds the target too small, so the
// call answers that there is no picture. Nothing is written either way.
TYPED_TEST(VideoDecoderStreams, ADestinationTooSmallForThePictureIsRefused) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    struct Case {
        PixelFormat format;
        int expected;
    };
    const Case cases[] = {{RGB8, ZBK_ERROR_BUFFER_TOO_SMALL}, {YUV420_NV12, Traits::kNoPicture}};
    uint64_t unit = 0;
    for (const Case& c : cases) {
        Image src =
            MakeUnit(s.units[unit], Traits::kPayload, unit, RecordedType(Traits::kCodec, s.units[unit]));
        Image dst;
        dst.Create(320, 240, c.format, 0);
        std::fill(dst.data, dst.data + dst.data_size, uint8_t(0xA0));
        const std::vector<uint8_t> before(dst.data, dst.data + dst.AllocatedDataSize());
        dst.data_size = 5;
        EXPECT_EQ(Code(this->decoder_.Decode(&src, &dst, c.format)), c.expected) << c.format;
        EXPECT_EQ(dst.data_size, 5u) << c.format;
        EXPECT_EQ(dst.frame_num, 0u) << c.format;
        EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + dst.AllocatedDataSize()), before) << c.format;
        ++unit;
    }
}

TYPED_TEST(VideoDecoderStreams, ChecksArgumentsAndState) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    TypeParam& decoder = this->decoder_;
    Image src = MakeUnit(s.units[0], Traits::kPayload, 0, FT_H26X_I);
    Image dst;
    Image empty;
    empty.payload_type = Traits::kPayload;
    Image zeroSize = MakeUnit(s.units[0], Traits::kPayload, 0, FT_H26X_I);
    zeroSize.data_size = 0;
    Image jpeg = MakeUnit(s.units[0], PT_JPEG, 0, FT_H26X_I);
    Image otherCodec = MakeUnit(s.units[0], Traits::kOtherPayload, 0, FT_H26X_I);
    EXPECT_EQ(Code(decoder.Decode(nullptr, &dst, YUV420_NV12)), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Code(decoder.Decode(&src, nullptr, YUV420_NV12)), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Code(decoder.Decode(&empty, &dst, YUV420_NV12)), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Code(decoder.Decode(&zeroSize, &dst, YUV420_NV12)), ZBK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(Code(decoder.Decode(&jpeg, &dst, YUV420_NV12)), ZBK_ERROR_INVALID_FORMAT);
    EXPECT_EQ(Code(decoder.Decode(&otherCodec, &dst, YUV420_NV12)), ZBK_ERROR_INVALID_FORMAT);

    EXPECT_TRUE(decoder.IsInitialized());
    EXPECT_EQ(Code(decoder.Initialize()), ZBK_OK);
    EXPECT_EQ(Code(decoder.Release()), ZBK_OK);
    EXPECT_FALSE(decoder.IsInitialized());
    EXPECT_EQ(Code(decoder.Decode(&src, &dst, YUV420_NV12)), Traits::kNotInitialized);
    TypeParam fresh;
    EXPECT_EQ(Code(fresh.Decode(&src, &dst, YUV420_NV12)), Traits::kNotInitialized);
    ASSERT_EQ(Code(fresh.Initialize()), ZBK_OK);
    Image rgb;
    EXPECT_EQ(Code(fresh.Decode(&src, &rgb, RGB8)), ZBK_OK);
    EXPECT_EQ(rgb.pixel_format, RGB8);
    EXPECT_EQ(rgb.frame_num, 0u);
    ASSERT_EQ(Code(decoder.Initialize()), ZBK_OK);
    EXPECT_EQ(Code(decoder.Decode(&src, &dst, YUV420_NV12)), ZBK_OK);

    // Decoding in place: the compressed bytes are taken before the picture is written.
    Image inPlace = MakeUnit(s.units[1], Traits::kPayload, 1, FT_H26X_P);
    EXPECT_EQ(Code(decoder.Decode(&inPlace, &inPlace, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(inPlace), s.reference[1]);
}

}  // namespace
