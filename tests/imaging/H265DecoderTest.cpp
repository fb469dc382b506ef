#include <gtest/gtest.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H265Decoder_impl.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

using namespace zembrak::CameraAPI;
using namespace video_test;
using Codec = H264AccessUnit::Codec;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<std::span<const uint8_t>>;

namespace {

// A TRAIL_R slice that names PPS 5, which no stream here has: FFmpeg refuses the packet.
const Bytes kUnknownPpsSlice = {0, 0, 0, 1, 0x02, 0x01, 0x9A};

class H265Streams : public EncodedStreamSuite<H265Decoder> {};

class H265MatchesFFmpeg : public ::testing::TestWithParam<StreamCase> {};

TEST_P(H265MatchesFFmpeg, PictureByPicture) {
    ExpectMatchesFFmpeg<H265Decoder>(GetParam(), 20, 5, ZBK_ERROR_FAILED_TO_DECODE_H265, false);
}

INSTANTIATE_TEST_SUITE_P(Streams, H265MatchesFFmpeg,
                         ::testing::Values(StreamCase{"plain", 320, 240,
                                                      DecoderTraits<H265Decoder>::GopEncoderArgs()},
                                           StreamCase{"bframes",
                                                      320,
                                                      240,
                                                      {"-c:v", "libx265", "-pix_fmt", "yuv420p",
                                                       "-x265-params", "log-level=error:bframes=3"}},
                                           StreamCase{"odd444",
                                                      321,
                                                      241,
                                                      {"-c:v", "libx265", "-pix_fmt", "yuv444p",
                                                       "-x265-params", "log-level=error:bframes=0"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Units that FFmpeg accepts without a picture (parameter sets only) leave their records queued; the 129th
// drops the oldest, and pictures still find their own records afterwards.
TEST_F(H265Streams, StaleSubmittedMetadataIsDroppedAt128) {
    Bytes headers;
    for (const H264AccessUnit::NalUnit& n : H264AccessUnit::ListNalUnits(Codec::H265, S().units[0])) {
        if (n.type >= 32 && n.type <= 34) {
            headers.insert(headers.end(), S().units[0].begin() + std::ptrdiff_t(n.startCodePos),
                           S().units[0].begin() + std::ptrdiff_t(n.end));
        }
    }
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    LogCapture log;
    Image dst;
    for (uint64_t i = 0; i < 129; ++i) {
        Image src = MakeUnit(headers, PT_ZBK_H265, i, FT_UNKNOWN);
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    }
    EXPECT_TRUE(log.Contains(
        "H265 decoder dropping stale submitted-frame metadata at frame 0 (timestamp=1000, queueSize=128)\n"));
    EXPECT_FALSE(log.Contains("at frame 1 (timestamp"));
    for (uint64_t i = 0; i < 5; ++i) {
        Image src = MakeUnit(S().units[i], PT_ZBK_H265, 500 + i, RecordedType(Codec::H265, S().units[i]));
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_OK);
        EXPECT_EQ(dst.frame_num, 500 + i);
        EXPECT_EQ(PictureBytes(dst), S().reference[i]);
    }
}

TEST_F(H265Streams, HardFailureWaitsForAUnitRecordedAsI) {
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H265, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    LogCapture log;
    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H265, 1, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_TRUE(impl.WaitingForIFrame());
    // The recorded type decides: an IRAP unit recorded as P is skipped too.
    Image irapAsP = MakeUnit(S().units[10], PT_ZBK_H265, 10, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(irapAsP, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    Image p = MakeUnit(S().units[11], PT_ZBK_H265, 11, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(p, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_EQ(impl.SkippedFrames(), 2u);
    Image i20 = MakeUnit(S().units[20], PT_ZBK_H265, 20, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(i20, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[20]);
    EXPECT_TRUE(impl.ValidatingRecovery());
    Image p21 = MakeUnit(S().units[21], PT_ZBK_H265, 21, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(p21, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_FALSE(impl.ValidatingRecovery());
    EXPECT_EQ(PictureBytes(dst), S().reference[21]);

    EXPECT_TRUE(
        log.Contains("H265 decoder hard failure at frame 1 (ret=-1094995529); flushed and waiting for "
                     "I-frame\n"));
    EXPECT_TRUE(log.Contains("H265 decoder recovery: attempting I-frame 20 after skipping 2 frame(s)\n"));
    EXPECT_TRUE(
        log.Contains("H265 decoder recovery candidate frame=20 meta=I firstVclNalType=20 class=IDR\n"));
    EXPECT_TRUE(
        log.Contains("H265 decoder recovery: I-frame 20 decoded; validating following dependent frame\n"));
    EXPECT_TRUE(log.Contains("H265 decoder recovery succeeded at frame 21 after I-frame 20\n"));
}

TEST_F(H265Streams, FailingIFrameIsRetriedOnAFreshDecoderOnce) {
    LogCapture log;
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image bad = MakeUnit(kUnknownPpsSlice, PT_ZBK_H265, 4, FT_H26X_I);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_TRUE(impl.WaitingForIFrame());
    EXPECT_TRUE(impl.IsInitialized());
    Image i10 = MakeUnit(S().units[10], PT_ZBK_H265, 10, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(i10, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[10]);
}

void Feed(void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VideoDecoderLogHook::Callback(context, AV_LOG_ERROR, format, args);
    va_end(args);
}

TEST(VideoDecoderLogHook, InstalledWhileAnyDecoderIsOpen) {
    EXPECT_FALSE(VideoDecoderLogHook::Installed());
    {
        H264Decoder a;
        H265Decoder b;
        ASSERT_EQ(Code(a.Initialize()), ZBK_OK);
        ASSERT_EQ(Code(b.Initialize()), ZBK_OK);
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
        a.Release();
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
        b.Release();
        EXPECT_FALSE(VideoDecoderLogHook::Installed());
        ASSERT_EQ(Code(a.Initialize()), ZBK_OK);
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
    }
    EXPECT_FALSE(VideoDecoderLogHook::Installed());
}

TEST_F(H265Streams, LogHookMarksTheDecoderThatLoggedOrItsChild) {
    H265Decoder_impl impl;
    H265Decoder_impl other;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    ASSERT_EQ(Code(other.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H265, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    ASSERT_EQ(Code(other.Decode(first, dst, YUV420_NV12)), ZBK_OK);

    // A context whose parent (by its class's offset) is the decoder's codec context.
    struct Child {
        const AVClass* cls;
        const void* parent;
    };
    static const AVClass kChildClass = [] {
        AVClass c{};
        c.class_name = "child";
        c.item_name = av_default_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        c.parent_log_context_offset = offsetof(Child, parent);
        return c;
    }();
    Child child{&kChildClass, impl.CodecContext()};
    Child grandchild{&kChildClass, &child};
    Feed(const_cast<AVCodecContext*>(other.CodecContext()), "some other message %d\n", 1);
    EXPECT_EQ(other.LogHookFlags(), 0u);
    Feed(&grandchild, "Could not find ref with POC %d\n", 7);
    EXPECT_EQ(impl.LogHookFlags(), VideoDecoderLogHook::kMissingReference);
    EXPECT_EQ(other.LogHookFlags(), 0u);

    // Four contexts are examined at most: a context four parents below is not traced.
    Child c3{&kChildClass, &grandchild};
    Child c4{&kChildClass, &c3};
    Feed(&c4, "Could not find ref with POC %d\n", 7);
    Feed(&c3, "Could not find ref with POC %d\n", 7);
    EXPECT_EQ(other.LogHookFlags(), 0u);
    Child otherChild{&kChildClass, other.CodecContext()};
    Child otherC2{&kChildClass, &otherChild};
    Child otherC3{&kChildClass, &otherC2};
    Child otherC4{&kChildClass, &otherC3};
    Feed(&otherC4, "Could not find ref with POC %d\n", 7);
    EXPECT_EQ(other.LogHookFlags(), 0u);
    Feed(&otherC3, "Could not find ref with POC %d\n", 7);
    EXPECT_EQ(other.LogHookFlags(), VideoDecoderLogHook::kMissingReference);
}

}  // namespace
