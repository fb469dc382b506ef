#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"

// What the H.264 and H.265 decoder tests share: decoding a whole stream, and a suite-wide encoded stream
// with a freshly initialised decoder per test.
namespace video_test {

template <class Decoder>
struct DecoderTraits;

template <>
struct DecoderTraits<zembrak::CameraAPI::H264Decoder> {
    static constexpr auto kCodec = zembrak::CameraAPI::H264AccessUnit::Codec::H264;
    static constexpr auto kPayload = zembrak::CameraAPI::PT_ZBK_H264;
    static constexpr int kMissingReference = zembrak::CameraAPI::ZBK_WARNING_H264_DECODE_MISSING_REFERENCE;
};

template <>
struct DecoderTraits<zembrak::CameraAPI::H265Decoder> {
    static constexpr auto kCodec = zembrak::CameraAPI::H264AccessUnit::Codec::H265;
    static constexpr auto kPayload = zembrak::CameraAPI::PT_ZBK_H265;
    static constexpr int kMissingReference = zembrak::CameraAPI::ZBK_WARNING_H265_DECODE_MISSING_REFERENCE;
};

inline int Code(zembrak::CameraAPI::Error e) {
    return e.GetType();
}

struct Decoded {
    std::vector<int> results;
    std::vector<zembrak::CameraAPI::Image> pictures;
};

// Feeds every unit in order, stamped as the transport layer would; keeps the pictures of the calls that
// delivered one.
template <class Decoder>
Decoded DecodeAll(Decoder& decoder, const std::vector<std::span<const uint8_t>>& units,
                  zembrak::CameraAPI::PixelFormat format = zembrak::CameraAPI::YUV420_NV12) {
    using Traits = DecoderTraits<Decoder>;
    Decoded d;
    for (std::size_t i = 0; i < units.size(); ++i) {
        zembrak::CameraAPI::Image src =
            MakeUnit(units[i], Traits::kPayload, i, RecordedType(Traits::kCodec, units[i]));
        zembrak::CameraAPI::Image dst;
        const int r = Code(decoder.Decode(&src, &dst, format));
        d.results.push_back(r);
        if (r == zembrak::CameraAPI::ZBK_OK || r == Traits::kMissingReference) {
            d.pictures.push_back(std::move(dst));
        }
    }
    return d;
}

inline std::vector<uint8_t> PictureBytes(const zembrak::CameraAPI::Image& image) {
    return std::vector<uint8_t>(image.DataBytes().begin(), image.DataBytes().end());
}

struct StreamCase {
    const char* name;
    int width;
    int height;
    std::vector<std::string> encoder;
};

// Encodes `frames` frames as `c` says and decodes them all: every picture we deliver is byte-identical to
// ffmpeg's own decode of the file, in the same order, and carries its own unit's stamp, once. Only the
// first `warmUp` calls may give `noPicture` (B-frames delay the output). `checkFormatAndType` also checks
// each picture's pixel format, payload type and recorded frame type.
template <class Decoder>
void ExpectMatchesFfmpeg(const StreamCase& c, std::size_t frames, std::size_t warmUp, int noPicture,
                         bool checkFormatAndType) {
    using namespace zembrak::CameraAPI;
    constexpr auto codec = DecoderTraits<Decoder>::kCodec;
    TempDir dir;
    EncodedStream s;
    std::string why;
    ASSERT_TRUE(Encode(codec, dir.Path(), c.name, c.width, c.height, int(frames), c.encoder, s, why)) << why;
    ASSERT_EQ(s.units.size(), frames);
    Decoder decoder;
    ASSERT_EQ(Code(decoder.Initialize()), ZBK_OK);
    const Decoded d = DecodeAll(decoder, s.units);
    ASSERT_GE(d.pictures.size(), s.units.size() - warmUp);
    for (std::size_t i = 0; i < d.results.size(); ++i) {
        EXPECT_TRUE(d.results[i] == ZBK_OK || (d.results[i] == noPicture && i < warmUp))
            << "unit " << i << " result " << d.results[i];
    }
    std::vector<bool> seen(s.units.size(), false);
    for (std::size_t i = 0; i < d.pictures.size(); ++i) {
        const Image& p = d.pictures[i];
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        if (checkFormatAndType) {
            ASSERT_EQ(p.pixel_format, YUV420_NV12);
            ASSERT_EQ(p.payload_type, PT_IMAGE);
        }
        EXPECT_EQ(PictureBytes(p), s.reference[i]) << "picture " << i;
        ASSERT_LT(p.frame_num, s.units.size());
        EXPECT_FALSE(seen[p.frame_num]);
        seen[p.frame_num] = true;
        EXPECT_EQ(p.time_stamp, 1000 + p.frame_num * 100);
        if (checkFormatAndType) {
            EXPECT_EQ(p.frame_type, RecordedType(codec, s.units[p.frame_num]));
        }
    }
}

// One 30-frame 320x240 stream, encoded once per suite with `Suite::GopEncoderArgs()`, and an initialised
// decoder for every test.
template <class Decoder, class Suite>
class EncodedStreamSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        stream_ = new EncodedStream;
        ok_ = Encode(DecoderTraits<Decoder>::kCodec, dir_->Path(), "gop10", 320, 240, 30,
                     Suite::GopEncoderArgs(), *stream_, why_);
    }
    static void TearDownTestSuite() {
        delete stream_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_TRUE(ok_) << why_;
        ASSERT_EQ(stream_->units.size(), 30u);
        ASSERT_EQ(Code(decoder_.Initialize()), zembrak::CameraAPI::ZBK_OK);
    }
    static const EncodedStream& S() { return *stream_; }

    // Without B-frames every unit gives its own picture, stamped with its own number.
    void ExpectEachUnitGivesItsOwnPicture() {
        const Decoded d = DecodeAll(decoder_, S().units);
        ASSERT_EQ(d.pictures.size(), S().units.size());
        for (std::size_t i = 0; i < d.pictures.size(); ++i) {
            EXPECT_EQ(d.pictures[i].frame_num, i);
            EXPECT_EQ(PictureBytes(d.pictures[i]), S().reference[i]);
        }
    }

    // The units with a 4-byte big-endian length in front of each NAL unit instead of a start code decode
    // to the same pictures.
    void ExpectLengthPrefixedUnitsDecodeLikeAnnexB() {
        std::vector<std::vector<uint8_t>> prefixed;
        for (std::span<const uint8_t> u : S().units) {
            std::vector<uint8_t> out;
            for (const zembrak::CameraAPI::H264AccessUnit::NalUnit& n :
                 zembrak::CameraAPI::H264AccessUnit::ListNalUnits(DecoderTraits<Decoder>::kCodec, u)) {
                const uint32_t len = uint32_t(n.end - n.begin);
                out.insert(out.end(),
                           {uint8_t(len >> 24), uint8_t(len >> 16), uint8_t(len >> 8), uint8_t(len)});
                out.insert(out.end(), u.begin() + std::ptrdiff_t(n.begin), u.begin() + std::ptrdiff_t(n.end));
            }
            prefixed.push_back(std::move(out));
        }
        const Decoded d =
            DecodeAll(decoder_, std::vector<std::span<const uint8_t>>(prefixed.begin(), prefixed.end()));
        ASSERT_EQ(d.pictures.size(), S().units.size());
        for (std::size_t i = 0; i < d.pictures.size(); ++i) {
            EXPECT_EQ(PictureBytes(d.pictures[i]), S().reference[i]) << i;
        }
    }

    // FFmpeg reports the reference a lost frame leaves missing (for H.264 only in its log): the next
    // picture comes with the warning, the pictures before it are clean, and from the next I frame on
    // everything is exact and clean again.
    void ExpectLostFrameGivesTheMissingReferenceWarning() {
        constexpr int kMissing = DecoderTraits<Decoder>::kMissingReference;
        std::vector<std::span<const uint8_t>> lost = S().units;
        lost.erase(lost.begin() + 3);
        const Decoded d = DecodeAll(decoder_, lost);
        ASSERT_EQ(d.pictures.size(), lost.size());
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(d.results[i], zembrak::CameraAPI::ZBK_OK);
            EXPECT_EQ(PictureBytes(d.pictures[i]), S().reference[i]) << i;
        }
        EXPECT_EQ(d.results[3], kMissing);
        EXPECT_EQ(d.pictures[3].frame_num, 3u);
        for (std::size_t i = 9; i < lost.size(); ++i) {
            EXPECT_EQ(d.results[i], zembrak::CameraAPI::ZBK_OK) << i;
            EXPECT_EQ(PictureBytes(d.pictures[i]), S().reference[i + 1]) << i;
        }
    }

    // A destination of the picture's geometry whose data_size was lowered by hand cannot take the picture:
    // the conversion refuses it as Image::Convert does, and the NV12 transfer finds the target too small,
    // so the call answers `noPicture`. Nothing is written either way.
    void ExpectADestinationTooSmallIsRefused(int noPicture) {
        using namespace zembrak::CameraAPI;
        constexpr auto payload = DecoderTraits<Decoder>::kPayload;
        constexpr auto codec = DecoderTraits<Decoder>::kCodec;
        struct Case {
            PixelFormat format;
            int expected;
        };
        const Case cases[] = {{RGB8, ZBK_ERROR_BUFFER_TOO_SMALL}, {YUV420_NV12, noPicture}};
        uint64_t unit = 0;
        for (const Case& c : cases) {
            Image src = MakeUnit(S().units[unit], payload, unit, RecordedType(codec, S().units[unit]));
            Image dst;
            dst.Create(320, 240, c.format, 0);
            std::fill(dst.data, dst.data + dst.data_size, uint8_t(0xA0));
            const std::vector<uint8_t> before(dst.data, dst.data + dst.AllocatedDataSize());
            dst.data_size = 5;
            EXPECT_EQ(Code(decoder_.Decode(&src, &dst, c.format)), c.expected) << c.format;
            EXPECT_EQ(dst.data_size, 5u) << c.format;
            EXPECT_EQ(dst.frame_num, 0u) << c.format;
            EXPECT_EQ(std::vector<uint8_t>(dst.data, dst.data + dst.AllocatedDataSize()), before) << c.format;
            ++unit;
        }
    }

    Decoder decoder_;
    static inline TempDir* dir_ = nullptr;
    static inline EncodedStream* stream_ = nullptr;
    static inline bool ok_ = false;
    static inline std::string why_;
};

}  // namespace video_test
