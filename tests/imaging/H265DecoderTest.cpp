/*
 * Checks how the H.265 decoder keeps frame records matched to pictures and how it recovers after a
 * failed frame, then when the shared log hook is installed. The stream tests feed units of an
 * encoded stream to a decoder and compare each picture with the reference of the same index. A
 * slice that cannot be decoded forces the failures, and the order of the calls matters because
 * each one moves the recovery state on.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "ZembrakCameraAPI/imaging/internal/H265Decoder_impl.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

using namespace zembrak::CameraAPI;
using namespace video_test;

namespace {

constexpr auto kUnknownPPSSlice = DecoderTraits<H265Decoder>::kUnknownPPSSlice;

// The tests create their own H265Decoder_impl because they read internal state such as
// WaitingForIFrame and SkippedFrames.
class H265Streams : public EncodedStreamSuite<H265Decoder> {};

// Units that FFmpeg accepts without a picture (parameter sets only) leave their records queued; the 129th
// drops the oldest, and pictures still find their own records afterwards.
TEST_F(H265Streams, StaleSubmittedMetadataIsDroppedAt128) {
    Bytes headers;
    for (const H264AccessUnit::NALUnit& n : H264AccessUnit::ListNALUnits(Codec::H265, S().units[0])) {
        // Types 32 to 34 are VPS, SPS and PPS. Copying from startCodePos keeps the start codes, so
        // the result is a valid stream without a slice.
        if (n.type >= 32 && n.type <= 34) {
            headers.insert(headers.end(), S().units[0].begin() + std::ptrdiff_t(n.startCodePos),
                           S().units[0].begin() + std::ptrdiff_t(n.end));
        }
    }
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    LogCapture log;
    Image dst;
    // Each call reports failure because no picture comes out, yet its record stays queued. Frames
    // 0 to 127 fill the queue, and frame 128 pushes out frame 0 alone.
    for (uint64_t i = 0; i < 129; ++i) {
        Image src = MakeUnit(headers, PT_ZBK_H265, i, FT_UNKNOWN);
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    }
    EXPECT_TRUE(log.Contains(
        "H265 decoder dropping stale submitted-frame metadata at frame 0 (timestamp=1000, queueSize=128)\n"));
    EXPECT_FALSE(log.Contains("at frame 1 (timestamp"));
    for (uint64_t i = 0; i < 5; ++i) {
        // Numbers from 500 cannot be confused with the stale records, so frame_num shows that each
        // picture got its own.
        Image src = MakeUnit(S().units[i], PT_ZBK_H265, 500 + i, RecordedType(Codec::H265, S().units[i]));
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_OK);
        EXPECT_EQ(dst.frame_num, 500 + i);
        EXPECT_EQ(PictureBytes(dst), S().reference[i]);
    }
}

// While waiting after a hard failure the recorded frame type decides, not the unit's slices: an IRAP unit
// recorded as P is skipped, and the unit recorded as I after it recovers.
TEST_F(H265Streams, WhileWaitingAnIrapUnitRecordedAsPIsSkipped) {
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(S().units[0], PT_ZBK_H265, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    LogCapture log;
    Image bad = MakeUnit(kUnknownPPSSlice, PT_ZBK_H265, 1, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_TRUE(impl.WaitingForIFrame());
    // If the slices decided, recovery would happen here and nothing would be counted as skipped.
    Image irapAsP = MakeUnit(S().units[10], PT_ZBK_H265, 10, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(irapAsP, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_TRUE(impl.WaitingForIFrame());
    Image p = MakeUnit(S().units[11], PT_ZBK_H265, 11, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(p, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    // Frames 10 and 11 count; the failing frame 1 started the wait and does not.
    EXPECT_EQ(impl.SkippedFrames(), 2u);
    Image i20 = MakeUnit(S().units[20], PT_ZBK_H265, 20, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(i20, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[20]);
    EXPECT_TRUE(log.Contains("H265 decoder recovery: attempting I-frame 20 after skipping 2 frame(s)\n"));
}

TEST_F(H265Streams, FailingIFrameIsRetriedOnAFreshDecoderOnce) {
    LogCapture log;
    H265Decoder_impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image bad = MakeUnit(kUnknownPPSSlice, PT_ZBK_H265, 4, FT_H26X_I);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), ZBK_ERROR_FAILED_TO_DECODE_H265);
    EXPECT_TRUE(impl.WaitingForIFrame());
    // The failed call must leave an open decoder behind, so that frame 10 decodes without another
    // Initialize.
    EXPECT_TRUE(impl.IsInitialized());
    Image i10 = MakeUnit(S().units[10], PT_ZBK_H265, 10, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(i10, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), S().reference[10]);
}

TEST(VideoDecoderLogHook, InstalledWhileAnyDecoderIsOpen) {
    // Holds only if no decoder from an earlier test is still open, since the hook is shared by
    // both decoder types.
    EXPECT_FALSE(VideoDecoderLogHook::Installed());
    {
        H264Decoder a;
        H265Decoder b;
        ASSERT_EQ(Code(a.Initialize()), ZBK_OK);
        ASSERT_EQ(Code(b.Initialize()), ZBK_OK);
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
        // Releasing one decoder must not remove the hook while the other still needs it; only the
        // last release does.
        a.Release();
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
        b.Release();
        EXPECT_FALSE(VideoDecoderLogHook::Installed());
        // Reopened and left open on purpose: the check after the scope shows that destruction
        // alone also gives up the hook.
        ASSERT_EQ(Code(a.Initialize()), ZBK_OK);
        EXPECT_TRUE(VideoDecoderLogHook::Installed());
    }
    EXPECT_FALSE(VideoDecoderLogHook::Installed());
}

}  // namespace
