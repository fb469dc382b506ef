#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "DecoderTestSupport.h"
#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264Decoder_impl.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

using namespace zembrak::CameraAPI;
using namespace video_test;
using Codec = H264AccessUnit::Codec;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<std::span<const uint8_t>>;

namespace {

// A P slice that names PPS 5, which no stream here has: FFmpeg refuses the packet outright.
const Bytes kUnknownPpsSlice = {0, 0, 0, 1, 0x41, 0xCC, 0x80};

// Units of `s` without their SPS/PPS.
Bytes WithoutParameterSets(std::span<const uint8_t> unit) {
    Bytes out;
    for (const H264AccessUnit::NalUnit& n : H264AccessUnit::ListNalUnits(Codec::H264, unit)) {
        if (n.type != 7 && n.type != 8) {
            out.insert(out.end(), unit.begin() + std::ptrdiff_t(n.startCodePos),
                       unit.begin() + std::ptrdiff_t(n.end));
        }
    }
    return out;
}

class H264Streams : public EncodedStreamSuite<H264Decoder> {};

class H264MatchesFFmpeg : public ::testing::TestWithParam<StreamCase> {};

// Every picture we deliver is byte-identical to ffmpeg's own decode of the file, in the same order.
TEST_P(H264MatchesFFmpeg, PictureByPicture) {
    // With B-frames the first results are "no picture yet"; every later call delivers one picture.
    ExpectMatchesFFmpeg<H264Decoder>(GetParam(), 24, 4, ZBK_ERROR_FAILED_TO_DECODE_H264, true);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, H264MatchesFFmpeg,
    ::testing::Values(
        StreamCase{"plain", 320, 240, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "0", "-g", "8"}},
        StreamCase{"bframes", 320, 240, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-bf", "3", "-g", "12"}},
        StreamCase{"odd444", 321, 241, {"-c:v", "libx264", "-pix_fmt", "yuv444p", "-bf", "0"}},
        StreamCase{"tiny", 16, 16, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-profile:v", "baseline"}},
        StreamCase{"nv12", 64, 48, {"-c:v", "libx264", "-pix_fmt", "nv12", "-bf", "0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(H264Streams, OtherFormatsComeThroughImageConvert) {
    Image src = MakeUnit(S().units[0], PT_ZBK_H264, 7, FT_H26X_I);
    Image nv12;
    ASSERT_EQ(Code(decoder_.Decode(&src, &nv12, YUV420_NV12)), ZBK_OK);
    Image expected;
    ASSERT_EQ(Code(nv12.Convert(&expected, BGR8, HQ_LINEAR)), ZBK_OK);

    H264Decoder other;
    ASSERT_EQ(Code(other.Initialize()), ZBK_OK);
    Image bgr;
    ASSERT_EQ(Code(other.Decode(&src, &bgr, BGR8)), ZBK_OK);
    EXPECT_EQ(bgr.pixel_format, BGR8);
    EXPECT_EQ(bgr.frame_num, 7u);
    EXPECT_EQ(bgr.time_stamp, src.time_stamp);
    EXPECT_EQ(PictureBytes(bgr), PictureBytes(expected));

    // A format NV12 cannot be converted to reports the conversion's error.
    Image next = MakeUnit(S().units[1], PT_ZBK_H264, 8, FT_H26X_P);
    Image bayer;
    const int r = Code(other.Decode(&next, &bayer, BayerRG8));
    EXPECT_NE(r, ZBK_OK);
    EXPECT_NE(r, ZBK_ERROR_FAILED_TO_DECODE_H264);
}

// A stream joined mid-GOP: FFmpeg has no parameter sets, the decoder flushes, skips to the next IDR
// (which carries its SPS/PPS) and is exact from there on.
TEST_F(H264Streams, StreamStartingWithoutParameterSetsRecoversAtTheNextIdr) {
    LogCapture log;
    const Units late(S().units.begin() + 2, S().units.end());
    const Decoded d = DecodeAll(decoder_, late);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(d.results[i], ZBK_ERROR_FAILED_TO_DECODE_H264) << i;
    }
    ASSERT_EQ(d.pictures.size(), late.size() - 8);
    for (std::size_t i = 0; i < d.pictures.size(); ++i) {
        EXPECT_EQ(d.pictures[i].frame_num, i + 8);
        EXPECT_EQ(PictureBytes(d.pictures[i]), S().reference[i + 10]);
    }
    EXPECT_TRUE(
        log.Contains("H264 decoder send_packet returned -1094995529 at frame 0 (frameType=P, "
                     "waitingForIFrame=0, validatingRecovery=0, missingReference=0)\n"));
    EXPECT_TRUE(
        log.Contains("H264 decoder hard failure at frame 0 (ret=-1094995529); flushed and waiting for IDR "
                     "frame\n"));
    EXPECT_TRUE(log.Contains("H264 decoder recovery: attempting IDR frame 8 after skipping 7 frame(s)\n"));
    EXPECT_TRUE(log.Contains("H264 decoder recovery candidate frame=8 meta=I firstVclNalType=5 class=IDR\n"));
    EXPECT_TRUE(
        log.Contains("H264 decoder recovery: IDR frame 8 decoded; validating following dependent frame\n"));
    EXPECT_TRUE(log.Contains("H264 decoder recovery succeeded at frame 9 after IDR frame 8\n"));
}

TEST_F(H264Streams, WaitingSkipsDependentUnitsWithoutDecoding) {
    H264Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H264, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(impl.ParameterSets().sps.count(0), 1u);
    EXPECT_EQ(impl.ParameterSets().pps.count(0), 1u);

    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H264, 1, FT_H26X_P);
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
TEST_F(H264Streams, FailedValidationRecreatesAndTheIdrIsRetriedWithCachedParameterSets) {
    LogCapture log;
    H264Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H264, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H264, 1, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    Image idr = MakeUnit(S().units[10], PT_ZBK_H264, 10, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(idr, dst, YUV420_NV12)), ZBK_OK);
    ASSERT_TRUE(impl.ValidatingRecovery());
    Image badDependent = MakeUnit(kUnknownPpsSlice, PT_ZBK_H264, 11, FT_H26X_P);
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

TEST_F(H264Streams, IdrThatFailsWithNoParameterSetsCachedWaitsForTheNext) {
    LogCapture log;
    Image dst;
    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H264, 0, FT_H26X_P);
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

// A frame lost while the decoder validates its recovery fails the validation: the decoder is recreated
// and waits for the next IDR, from which it is exact again.
TEST_F(H264Streams, LostFrameDuringRecoveryValidationWaitsForTheNextIdr) {
    LogCapture log;
    Image dst;
    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H264, 0, FT_H26X_P);
    ASSERT_EQ(Code(decoder_.Decode(&bad, &dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H264);
    Units rest = {S().units.begin() + 10, S().units.end()};
    rest.erase(rest.begin() + 1);  // unit 11
    Decoded d;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const uint64_t frame = i == 0 ? 10 : i + 11;
        Image src = MakeUnit(rest[i], PT_ZBK_H264, frame, RecordedType(Codec::H264, rest[i]));
        Image out;
        d.results.push_back(Code(decoder_.Decode(&src, &out, YUV420_NV12)));
        if (d.results.back() == ZBK_OK) {
            EXPECT_EQ(PictureBytes(out), S().reference[frame]) << frame;
        }
    }
    EXPECT_EQ(d.results[0], ZBK_OK);
    // Units 12 to 19: the failed validation, then skipped while waiting.
    for (std::size_t i = 1; i < 9; ++i) {
        EXPECT_EQ(d.results[i], ZBK_ERROR_FAILED_TO_DECODE_H264) << i + 11;
    }
    for (std::size_t i = 9; i < rest.size(); ++i) {
        EXPECT_EQ(d.results[i], ZBK_OK) << i + 11;
    }
    EXPECT_TRUE(log.Contains(
        "H264 decoder recovery validation failed at dependent frame 12 after IDR frame 10 (ret=0, "
        "decodeErrorFlags=0x2); recreating the decoder and waiting for the next IDR frame\n"));
    EXPECT_TRUE(log.Contains("H264 decoder recovery: attempting IDR frame 20 after skipping 7 frame(s)\n"));
    EXPECT_TRUE(log.Contains("H264 decoder recovery succeeded at frame 21 after IDR frame 20\n"));
}

TEST_F(H264Streams, LogHookMarksTheDecoderForEachMissingReferenceText) {
    H264Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    const char* const texts[] = {"Frame num gap %d %d\n", "reference picture missing during reorder\n",
                                 "Missing reference picture, default is %d\n"};
    for (const char* text : texts) {
        Image dst;
        Image src = MakeUnit(S().units[0], PT_ZBK_H264, 0, FT_H26X_I);
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_OK) << text;
        av_log(const_cast<AVCodecContext*>(impl.CodecContext()), AV_LOG_DEBUG, text, 4, 2);
        EXPECT_EQ(impl.LogHookFlags(), VideoDecoderLogHook::kMissingReference) << text;
        Image next = MakeUnit(S().units[1], PT_ZBK_H264, 1, FT_H26X_P);
        EXPECT_EQ(Code(impl.Decode(next, dst, YUV420_NV12)), ZBK_WARNING_H264_DECODE_MISSING_REFERENCE)
            << text;
        EXPECT_EQ(impl.LogHookFlags(), 0u);
    }
    av_log(const_cast<AVCodecContext*>(impl.CodecContext()), AV_LOG_ERROR, "some other message\n");
    EXPECT_EQ(impl.LogHookFlags(), 0u);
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
TEST_F(H264Streams, CorruptAndTruncatedUnitsNeverBreakTheStream) {
    std::vector<Bytes> units;
    for (std::span<const uint8_t> u : S().units) {
        units.emplace_back(u.begin(), u.end());
    }
    units[3].resize(units[3].size() / 2);  // truncated P frame
    units[5].resize(7);                    // cut inside the slice header
    for (std::size_t i = units[7].size() / 3; i < units[7].size(); i += 7) {
        units[7][i] ^= 0x5A;  // flipped bits
    }
    units.insert(units.begin() + 8, Bytes{0, 0, 1});     // a start code and nothing else
    units.insert(units.begin() + 8, Bytes{0xFF, 0xFF});  // neither Annex-B nor a NAL header
    const Decoded d = DecodeAll(decoder_, Units(units.begin(), units.end()));
    for (int r : d.results) {
        EXPECT_TRUE(r == ZBK_OK || r == ZBK_ERROR_FAILED_TO_DECODE_H264 ||
                    r == ZBK_WARNING_H264_DECODE_MISSING_REFERENCE)
            << r;
    }
    // From the IDR at input 10 (index 12 after the two insertions) everything matches ffmpeg again.
    ASSERT_GE(d.pictures.size(), 20u);
    const std::size_t offset = d.pictures.size() - 20;
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(PictureBytes(d.pictures[offset + i]), S().reference[10 + i]) << i;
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
    Bytes Nal(uint8_t header) {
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

Bytes BaselineSps(uint32_t widthMbs, uint32_t heightMbs) {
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
    return b.Nal(0x67);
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
    const Bytes ppsNal = pps.Nal(0x68);
    const Bytes slice = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xEE, 0x10};
    for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{1u << 20, 1u << 20},
                               {70000, 2},
                               {2, 70000},
                               {0xFFFFFFFEu, 0xFFFFFFFEu}}) {
        Bytes au = BaselineSps(w, h);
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

TEST_F(H264Streams, DecodersOnSeveralThreadsShareNothing) {
    std::vector<Decoded> results(3);
    std::vector<std::thread> threads;
    for (Decoded& r : results) {
        threads.emplace_back([&r] {
            H264Decoder decoder;
            if (decoder.Initialize() == ZBK_OK) {
                r = DecodeAll(decoder, S().units);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Decoded& r : results) {
        ASSERT_EQ(r.pictures.size(), S().units.size());
        for (std::size_t i = 0; i < r.pictures.size(); ++i) {
            EXPECT_EQ(PictureBytes(r.pictures[i]), S().reference[i]);
        }
    }
}

}  // namespace
