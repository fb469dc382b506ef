#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264Decoder_impl.h"
#include "ZembrakCameraAPI/imaging/internal/H265Decoder_impl.h"

// What the H.264 and H.265 decoder tests share: what each codec's tests expect, decoding a whole stream,
// and a suite-wide encoded stream with a freshly initialised decoder per test.
namespace video_test {

using Codec = zembrak::CameraAPI::H264AccessUnit::Codec;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<std::span<const uint8_t>>;

struct StreamCase {
    const char* name;
    int width;
    int height;
    std::vector<std::string> encoder;
};

template <class Decoder>
struct DecoderTraits;

template <>
struct DecoderTraits<zembrak::CameraAPI::H264Decoder> {
    using Impl = zembrak::CameraAPI::H264Decoder_impl;
    static constexpr const char* kName = "H264";
    static constexpr auto kCodec = zembrak::CameraAPI::H264AccessUnit::Codec::H264;
    static constexpr auto kPayload = zembrak::CameraAPI::PT_ZBK_H264;
    static constexpr auto kOtherPayload = zembrak::CameraAPI::PT_ZBK_H265;
    static constexpr int kMissingReference = zembrak::CameraAPI::ZBK_WARNING_H264_DECODE_MISSING_REFERENCE;
    static constexpr int kNoPicture = zembrak::CameraAPI::ZBK_ERROR_FAILED_TO_DECODE_H264;
    static constexpr int kNotInitialized = zembrak::CameraAPI::ZBK_ERROR_NOT_INITIALIZED_H264_DECODER;
    // A P slice that names PPS 5, which no stream here has: FFmpeg refuses the packet outright.
    static constexpr std::array<uint8_t, 7> kUnknownPPSSlice = {0, 0, 0, 1, 0x41, 0xCC, 0x80};
    // What the decoder's log calls the unit it recovers at, and that unit's NAL type in the GOP stream.
    static constexpr const char* kRecoveryPoint = "IDR frame";
    static constexpr int kRecoveryNALType = 5;
    // How the log says why a lost frame failed the validation of a recovery.
    static constexpr const char* kLostFrameValidation = "decodeErrorFlags=0x2";
    // FFmpeg's texts that tell of a missing reference.
    static constexpr std::array<const char*, 3> kMissingReferenceTexts = {
        "Frame num gap %d %d\n", "reference picture missing during reorder\n",
        "Missing reference picture, default is %d\n"};
    // What the next call answers after the log hook caught one of them between two calls: H.264 takes what
    // was logged since the last picture it delivered.
    static constexpr int kAfterMissingReferenceLoggedBetweenCalls = kMissingReference;
    // Streams checked picture by picture against ffmpeg: with B-frames the first `kWarmUp` results are
    // "no picture yet"; every later call delivers one picture.
    static constexpr std::size_t kMatchFrames = 24;
    static constexpr std::size_t kMatchWarmUp = 4;
    static constexpr bool kMatchChecksFormatAndType = true;
    static std::vector<StreamCase> MatchCases() {
        return {{"plain", 320, 240, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "8"}},
                {"bframes", 320, 240, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-g", "12"}},
                {"odd444", 321, 241, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-bf", "0"}},
                {"tiny", 16, 16, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline"}},
                {"nv12", 64, 48, {"-c:v", "libx264", "-pix_fmt", "nv12", "-bf", "0"}}};
    }
    // No B-frames, an IDR (with SPS/PPS in front, from the bitstream filter) every 10 frames.
    static std::vector<std::string> GopEncoderArgs() {
        return {"-c:v", "libx264",     "-pix_fmt", "yuv420p",       "-bf", "0",      "-g",
                "10",   "-keyint_min", "10",       "-sc_threshold", "0",   "-bsf:v", "h264_mp4toannexb"};
    }
};

template <>
struct DecoderTraits<zembrak::CameraAPI::H265Decoder> {
    using Impl = zembrak::CameraAPI::H265Decoder_impl;
    static constexpr const char* kName = "H265";
    static constexpr auto kCodec = zembrak::CameraAPI::H264AccessUnit::Codec::H265;
    static constexpr auto kPayload = zembrak::CameraAPI::PT_ZBK_H265;
    static constexpr auto kOtherPayload = zembrak::CameraAPI::PT_ZBK_H264;
    static constexpr int kMissingReference = zembrak::CameraAPI::ZBK_WARNING_H265_DECODE_MISSING_REFERENCE;
    static constexpr int kNoPicture = zembrak::CameraAPI::ZBK_ERROR_FAILED_TO_DECODE_H265;
    static constexpr int kNotInitialized = zembrak::CameraAPI::ZBK_ERROR_NOT_INITIALIZED_H265_DECODER;
    // A TRAIL_R slice that names PPS 5, which no stream here has: FFmpeg refuses the packet.
    static constexpr std::array<uint8_t, 7> kUnknownPPSSlice = {0, 0, 0, 1, 0x02, 0x01, 0x9A};
    static constexpr const char* kRecoveryPoint = "I-frame";
    static constexpr int kRecoveryNALType = 20;  // IDR_N_LP
    static constexpr const char* kLostFrameValidation = "missingReference=1";
    static constexpr std::array<const char*, 1> kMissingReferenceTexts = {"Could not find ref with POC %d\n"};
    // H.265 takes only what is logged during the call.
    static constexpr int kAfterMissingReferenceLoggedBetweenCalls = zembrak::CameraAPI::ZBK_OK;
    static constexpr std::size_t kMatchFrames = 20;
    static constexpr std::size_t kMatchWarmUp = 5;
    static constexpr bool kMatchChecksFormatAndType = false;
    static std::vector<StreamCase> MatchCases() {
        return {{"plain", 320, 240, GopEncoderArgs()},
                {"bframes",
                 320,
                 240,
                 {"-c:v", "libx265", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error:bframes=3"}},
                {"odd444",
                 321,
                 241,
                 {"-c:v", "libx265", "-pix_fmt", "yuv444p", "-x265-params", "log-level=error:bframes=0"}}};
    }
    // No B-frames, an IRAP with its parameter sets every 10 frames, closed GOPs.
    static std::vector<std::string> GopEncoderArgs() {
        return {"-c:v",
                "libx265",
                "-pix_fmt",
                "yuv420p",
                "-x265-params",
                "log-level=error:bframes=0:keyint=10:min-keyint=10:scenecut=0:"
                "repeat-headers=1:open-gop=0"};
    }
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

// Encodes the codec's kMatchFrames frames as `c` says and decodes them all: every picture we deliver is
// byte-identical to ffmpeg's own decode of the file, in the same order, and carries its own unit's stamp,
// once. Only the first kMatchWarmUp calls may give "no picture" (B-frames delay the output).
// kMatchChecksFormatAndType also checks each picture's pixel format, payload type and recorded frame type.
template <class Decoder>
void ExpectMatchesFFmpeg(const StreamCase& c) {
    using namespace zembrak::CameraAPI;
    using Traits = DecoderTraits<Decoder>;
    constexpr auto codec = Traits::kCodec;
    constexpr std::size_t frames = Traits::kMatchFrames;
    constexpr std::size_t warmUp = Traits::kMatchWarmUp;
    constexpr int noPicture = Traits::kNoPicture;
    constexpr bool checkFormatAndType = Traits::kMatchChecksFormatAndType;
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

// One 30-frame 320x240 stream, encoded once per suite with the decoder's GOP encoder arguments, and an
// initialised decoder for every test.
template <class Decoder>
class EncodedStreamSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        stream_ = new EncodedStream;
        ok_ = Encode(DecoderTraits<Decoder>::kCodec, dir_->Path(), "gop10", 320, 240, 30,
                     DecoderTraits<Decoder>::GopEncoderArgs(), *stream_, why_);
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

    Decoder decoder_;
    static inline TempDir* dir_ = nullptr;
    static inline EncodedStream* stream_ = nullptr;
    static inline bool ok_ = false;
    static inline std::string why_;
};

}  // namespace video_test
