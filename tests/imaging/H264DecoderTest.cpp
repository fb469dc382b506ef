#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "ZembrakCameraAPI/imaging/internal/H264Decoder_impl.h"

using namespace zembrak::CameraAPI;
using namespace video_test;

namespace {

constexpr auto kUnknownPPSSlice = DecoderTraits<H264Decoder>::kUnknownPPSSlice;

// Units of `s` without their SPS/PPS.
Bytes WithoutParameterSets(std::span<const uint8_t> unit) {
    Bytes out;
    for (const H264AccessUnit::NALUnit& n : H264AccessUnit::ListNALUnits(Codec::H264, unit)) {
        if (n.type != 7 && n.type != 8) {
            out.insert(out.end(), unit.begin() + std::ptrdiff_t(n.startCodePos),
                       unit.begin() + std::ptrdiff_t(n.end));
        }
    }
    return out;
}

class H264Streams : public EncodedStreamSuite<H264Decoder> {};

// While waiting after a hard failure an IDR slice makes the recovery point, whatever type the unit was
// recorded with: units recorded as I without one are skipped, an IDR recorded as P recovers.
TEST_F(H264Streams, WhileWaitingTheIDRSliceDecidesNotTheRecordedType) {
    H264Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H264, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(impl.ParameterSets().sps.count(0), 1u);
    EXPECT_EQ(impl.ParameterSets().pps.count(0), 1u);

    Image bad = MakeUnit(kUnknownPPSSlice, PT_ZBK_H264, 1, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    EXPECT_TRUE(impl.WaitingForIFrame());
    // Recorded as I, but without an IDR slice: still skipped.
    for (uint64_t i = 2; i < 5; ++i) {
        Image p = MakeUnit(S().units[i], PT_ZBK_H264, i, FT_H26X_I);
        EXPECT_EQ(Code(impl.Decode(p, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    }
    EXPECT_EQ(impl.SkippedFrames(), 3u);
    // An IDR without its parameter sets still decodes: the flush kept FFmpeg's.
    const Bytes idr = WithoutParameterSets(S().units[10]);
    Image recovery = MakeUnit(idr, PT_ZBK_H264, 10, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(recovery, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[10]);
    EXPECT_EQ(dst.frame_type, FT_H26X_I);  // the IDR slice decides the type passed on
    EXPECT_TRUE(impl.ValidatingRecovery());
    Image next = MakeUnit(S().units[11], PT_ZBK_H264, 11, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(next, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_FALSE(impl.ValidatingRecovery());
    EXPECT_EQ(PictureBytes(dst), S().reference[11]);
}

// A failing dependent frame during validation recreates the decoder; the next IDR then arrives without
// parameter sets, fails on the fresh decoder and is retried once with the cached SPS/PPS in front.
TEST_F(H264Streams, FailedValidationRecreatesAndTheIDRIsRetriedWithCachedParameterSets) {
    LogCapture log;
    H264Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H264, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    Image bad = MakeUnit(kUnknownPPSSlice, PT_ZBK_H264, 1, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    Image idr = MakeUnit(S().units[10], PT_ZBK_H264, 10, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(idr, dst, YUV420_NV12)), ZBK_OK);
    ASSERT_TRUE(impl.ValidatingRecovery());
    Image badDependent = MakeUnit(kUnknownPPSSlice, PT_ZBK_H264, 11, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(badDependent, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    EXPECT_TRUE(
        log.Contains("H264 decoder recovery validation failed at dependent frame 11 after IDR frame 10 "
                     "(ret=-1094995529, decodeErrorFlags=0x0); recreating the decoder and waiting for the "
                     "next IDR frame\n"));
    EXPECT_TRUE(impl.WaitingForIFrame());

    const Bytes bareIdr = WithoutParameterSets(S().units[20]);
    Image retried = MakeUnit(bareIdr, PT_ZBK_H264, 20, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(retried, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[20]);
    EXPECT_EQ(dst.frame_num, 20u);
    EXPECT_TRUE(
        log.Contains("H264 decoder recovery IDR frame 20 failed (ret=-1094995529, decodeErrorFlags=0x0); "
                     "recreating the decoder and retrying once\n"));
    EXPECT_TRUE(
        log.Contains("H264 decoder recovery: IDR frame 20 decoded after decoder recreation; validating "
                     "following dependent frame\n"));
    for (std::size_t i = 21; i < 30; ++i) {
        Image p = MakeUnit(S().units[i], PT_ZBK_H264, i, FT_H26X_P);
        ASSERT_EQ(Code(impl.Decode(p, dst, YUV420_NV12)), ZBK_OK) << i;
        EXPECT_EQ(PictureBytes(dst), S().reference[i]);
    }
}

TEST_F(H264Streams, IDRThatFailsWithNoParameterSetsCachedWaitsForTheNext) {
    LogCapture log;
    Image dst;
    Image bad = MakeUnit(kUnknownPPSSlice, PT_ZBK_H264, 0, FT_H26X_P);
    ASSERT_EQ(Code(decoder_.Decode(&bad, &dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    const Bytes bareIdr = WithoutParameterSets(S().units[10]);
    Image idr = MakeUnit(bareIdr, PT_ZBK_H264, 10, FT_H26X_I);
    EXPECT_EQ(Code(decoder_.Decode(&idr, &dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    EXPECT_TRUE(
        log.Contains("H264 decoder cannot retry IDR frame 10 because SPS/PPS are unavailable; recreating "
                     "the decoder and waiting for the next IDR frame\n"));
    Image p = MakeUnit(S().units[11], PT_ZBK_H264, 11, FT_H26X_P);
    EXPECT_EQ(Code(decoder_.Decode(&p, &dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    Image full = MakeUnit(S().units[20], PT_ZBK_H264, 20, FT_H26X_I);
    ASSERT_EQ(Code(decoder_.Decode(&full, &dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[20]);
}

// Every Initialize of the public decoder announces itself on standard output, whether or not it was open
// already; the H.265 decoder says nothing.
TEST(H264Decoder, InitializeWritesItsStartUpLine) {
    H264Decoder h264;
    H265Decoder h265;
    ::testing::internal::CaptureStdout();
    const Error first = h264.Initialize();
    const Error again = h264.Initialize();
    const Error other = h265.Initialize();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "DEBUG_EN3 INIT\nDEBUG_EN3 INIT\n");
    EXPECT_EQ(Code(first), ZBK_OK);
    EXPECT_EQ(Code(again), ZBK_OK);
    EXPECT_EQ(Code(other), ZBK_OK);
}

// Full-range streams (what many IP cameras send) keep their range: the luma and chroma samples are the
// decoder's own, byte for byte, not compressed into 16-235. Limited-range streams stay limited.
TEST(H264Range, FullRangeStreamKeepsItsSamples) {
    struct Case {
        const char* name;
        std::vector<std::string> encoder;
        bool full;
    };
    const Case cases[] = {
        {"yuvj420p", {"-c:v", "libx264", "-pix_fmt", "yuvj420p", "-bf", "0", "-g", "5"}, true},
        {"color_range_pc",
         {"-vf", "scale=out_range=full", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_range", "pc",
          "-bf", "0", "-g", "5"},
         true},
        {"limited", {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "5"}, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        EncodedStream s;
        std::string why;
        ASSERT_TRUE(
            Encode(Codec::H264, dir.Path(), c.name, 64, 48, 8, c.encoder, s, why, Reference::RawPlanes))
            << why;
        LogCapture log;
        H264Decoder decoder;
        ASSERT_EQ(Code(decoder.Initialize()), ZBK_OK);
        const Decoded d = DecodeAll(decoder, s.units);
        ASSERT_EQ(d.pictures.size(), s.units.size()) << c.name;
        std::size_t bright = 0;
        std::size_t samples = 0;
        for (std::size_t i = 0; i < d.pictures.size(); ++i) {
            EXPECT_EQ(d.results[i], ZBK_OK) << c.name;
            EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i]) << c.name << " picture " << i;
            const auto luma = d.pictures[i].DataBytes().first(64 * 48);
            bright +=
                std::size_t(std::count_if(luma.begin(), luma.end(), [](uint8_t y) { return y >= 240; }));
            samples += luma.size();
        }
        // testsrc's white areas are about a tenth of the picture: near 255 in full range, 235 in limited
        // range, where only the encoder's ringing goes past 240.
        EXPECT_EQ(bright * 20 > samples, c.full) << c.name << ": " << bright << " of " << samples;
        for (const std::string& line : log.Lines()) {
            EXPECT_EQ(line.find("deprecated pixel format"), std::string::npos) << line;
        }
    }
}
// Bit writer for hand-made parameter sets.
class Bits {
public:
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            bits_.push_back((value >> i) & 1);
        }
    }
    void Ue(uint32_t value) {
        const uint64_t v = uint64_t(value) + 1;
        int n = 0;
        while ((v >> (n + 1)) != 0) {
            ++n;
        }
        Put(0, n);
        Put(uint32_t(v), n + 1);
    }
    Bytes NAL(uint8_t header) {
        Put(1, 1);  // stop bit
        while (bits_.size() % 8 != 0) {
            bits_.push_back(0);
        }
        Bytes out = {0, 0, 0, 1, header};
        for (std::size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k) {
                b = uint8_t(b << 1 | bits_[i + k]);
            }
            out.push_back(b);
        }
        return out;
    }

private:
    std::vector<int> bits_;
};

Bytes BaselineSPS(uint32_t widthMbs, uint32_t heightMbs) {
    Bits b;
    b.Put(66, 8);
    b.Put(0, 8);
    b.Put(30, 8);
    b.Ue(0);      // sps id
    b.Ue(0);      // log2_max_frame_num - 4
    b.Ue(2);      // poc type
    b.Ue(1);      // ref frames
    b.Put(0, 1);  // gaps
    b.Ue(widthMbs - 1);
    b.Ue(heightMbs - 1);
    b.Put(1, 1);  // frame_mbs_only
    b.Put(1, 1);  // direct_8x8
    b.Put(0, 1);  // cropping
    b.Put(0, 1);  // vui
    return b.NAL(0x67);
}

TEST_F(H264Streams, AbsurdDimensionsAreRefusedCleanly) {
    Bits pps;
    pps.Ue(0);
    pps.Ue(0);
    pps.Put(0, 1);
    pps.Put(0, 1);
    pps.Ue(0);
    pps.Ue(0);
    pps.Ue(0);
    pps.Put(0, 1);
    pps.Put(0, 2);
    pps.Put(0, 7);  // qp/qs deltas (se 0) and chroma qp offset
    pps.Put(0, 3);
    const Bytes ppsNal = pps.NAL(0x68);
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xEE, 0x10};
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1u << 20, 1u << 20},
                               {70000, 2},
                               {2, 70000},
                               {0xFFFFFFFEu, 0xFFFFFFFEu}}) {
        Bytes au = BaselineSPS(w, h);
        au.insert(au.end(), ppsNal.begin(), ppsNal.end());
        au.insert(au.end(), slice.begin(), slice.end());
        Image src = MakeUnit(au, PT_ZBK_H264, 0, FT_H26X_I);
        Image dst;
        EXPECT_EQ(Code(decoder_.Decode(&src, &dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264)
            << w << "x" << h;
        EXPECT_EQ(dst.data, nullptr);
    }
    // The decoder is still usable for a real stream.
    const Decoded d = DecodeAll(decoder_, S().units);
    ASSERT_EQ(d.pictures.size(), S().units.size());
    EXPECT_EQ(PictureBytes(d.pictures.back()), S().reference.back());
}

}  // namespace
