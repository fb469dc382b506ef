/*
 * Tests how decoded FFmpeg pictures end up as packed NV12 images, and how a picture finds its
 * frame metadata again. The transfer tests fill an AVFrame with a computable pattern or a flat
 * colour, pass it to Transfer together with a target image and a TransferState, and check the
 * bytes that come out. Target and state are carried from call to call in the tests that check
 * reuse of the buffer or the scaler. The metadata test fills a queue with four frames and asks
 * Match for one picture under each of two policies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/DecodedPictureTransfer.h"
#include "ZembrakCameraAPI/imaging/internal/FrameMetadataQueue.h"

using namespace zembrak::CameraAPI;

namespace {

// Owns one frame and frees it at scope end, also when a failed ASSERT_ returns early. Don't copy a
// holder: both copies would free the same frame.
struct FrameHolder {
    AVFrame* f = av_frame_alloc();
    ~FrameHolder() { av_frame_free(&f); }
};

// The state can hold a scaler between transfers, so it has to outlive the transfers that share it
// and is released once afterwards.
struct TransferStateHolder {
    DecodedPictureTransfer::TransferState s;
    ~TransferStateHolder() { s.Release(); }
};

// A picture of `format` with row padding, sample value (plane * 60 + row * 3 + column) & 0xFF.
void Fill(AVFrame* f, AVPixelFormat format, int w, int h) {
    f->format = format;
    f->width = w;
    f->height = h;
    ASSERT_EQ(av_frame_get_buffer(f, 64), 0);
    // Padding must really exist, or a copy that ignores linesize would pass unnoticed.
    ASSERT_GT(f->linesize[0], w);
    // NV12 stops after plane 1 because its data[2] is null. Chroma rows round up, so height 3 has
    // 2 of them. The pattern runs on into the padding, and in NV12 column x counts bytes, not U/V
    // pairs.
    for (int p = 0; p < 3 && f->data[p] != nullptr; ++p) {
        const int rows = p == 0 ? h : (h + 1) / 2;
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < f->linesize[p]; ++x) {
                f->data[p][y * f->linesize[p] + x] = uint8_t(p * 60 + y * 3 + x);
            }
        }
    }
}

TEST(VideoPictureTransfer, ChoosesNV12ThenTheFirstSoftwareFormat) {
    using DecodedPictureTransfer::ChooseFormat;
    const AVPixelFormat both[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12, AV_PIX_FMT_NONE};
    const AVPixelFormat hwFirst[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_VDPAU, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NONE};
    const AVPixelFormat onlyHw[] = {AV_PIX_FMT_VAAPI, AV_PIX_FMT_NONE};
    const AVPixelFormat none[] = {AV_PIX_FMT_NONE};
    // NV12 wins although it is listed second. Without it the first software format is taken, here
    // past two hardware entries. A list of hardware formats alone yields its first entry, and an
    // empty list yields AV_PIX_FMT_NONE.
    EXPECT_EQ(ChooseFormat(nullptr, both), AV_PIX_FMT_NV12);
    EXPECT_EQ(ChooseFormat(nullptr, hwFirst), AV_PIX_FMT_YUV444P);
    EXPECT_EQ(ChooseFormat(nullptr, onlyHw), AV_PIX_FMT_VAAPI);
    EXPECT_EQ(ChooseFormat(nullptr, none), AV_PIX_FMT_NONE);
}

TEST(VideoPictureTransfer, NV12IsCopiedWithoutRowPaddingIntoAReusedTarget) {
    FrameHolder f;
    Fill(f.f, AV_PIX_FMT_NV12, 10, 6);
    TransferStateHolder state;
    Image target;
    ASSERT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), 0);
    ASSERT_EQ(target.width, 10);
    ASSERT_EQ(target.height, 6);
    ASSERT_EQ(target.pixel_format, YUV420_NV12);
    ASSERT_EQ(target.payload_type, PT_IMAGE);
    // 10 * 6 luma bytes plus 3 chroma rows of 10 bytes.
    ASSERT_EQ(target.data_size, 90u);
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(target.data[y * 10 + x], uint8_t(y * 3 + x));
        }
    }
    // Chroma starts right after the 60 luma bytes. Its first sample is also 60, from plane 1 of
    // the pattern, so row 1, column 2 at offset 72 must read 65.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(target.data[60 + y * 10 + x], uint8_t(60 + y * 3 + x));
        }
    }
    // A second picture of the same size must land in the same allocation.
    const unsigned char* buffer = target.data;
    ASSERT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), 0);
    EXPECT_EQ(target.data, buffer);
}

// 8-bit 4:2:0 planar pictures are interleaved without a scaler: U from plane 1 and V from plane 2,
// alternating. Odd sizes fill exactly the image's buffer (12 bits per pixel, rounded down), cutting the
// last chroma byte of each row.
TEST(VideoPictureTransfer, PlanarPicturesAreInterleaved) {
    struct Case {
        int width;
        int height;
        uint32_t size;
        std::vector<std::pair<int, int>> samples;  // byte offset, expected value
    };
    // In 8x4, offset 9 is luma row 1, column 1: 3 + 1 = 4. In 5x3, luma takes 15 bytes and 7 of
    // the 22 remain for chroma. Row 0 gives U V U V U, ending with 62 at offset 19, and row 1
    // keeps only 63 and 123.
    const Case cases[] = {
        {8, 4, 48u, {{0, 0}, {9, 4}, {32, 60}, {33, 120}, {34, 61}, {35, 121}, {40, 63}}},
        {5, 3, 22u, {{15, 60}, {16, 120}, {19, 62}, {20, 63}, {21, 123}}},
    };
    for (const Case& c : cases) {
        FrameHolder f;
        for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
            FrameHolder f;
            Fill(f.f, format, c.width, c.height);
            TransferStateHolder state;
            Image target;
            ASSERT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), 0);
            ASSERT_EQ(target.data_size, c.size);
            ASSERT_EQ(target.AllocatedDataSize(), c.size);
            for (const auto& [offset, value] : c.samples) {
                EXPECT_EQ(target.data[offset], value) << c.width << "x" << c.height << " @" << offset;
            }
            // A null scaler shows that the picture took the direct interleaving path.
            EXPECT_EQ(state.s.scaler, nullptr);
        }
    }
}

// A planar picture of one grey level and one colour: only the sampling changes on the way to NV12, so the
// samples come out unchanged whatever the range.
void FillFlat(AVFrame* f, AVPixelFormat format, int w, int h, uint8_t luma, uint8_t u, uint8_t v,
              AVColorRange range) {
    f->format = format;
    f->width = w;
    f->height = h;
    f->color_range = range;
    ASSERT_EQ(av_frame_get_buffer(f, 64), 0);
    // Chroma width rounds up: 16 luma columns give 8 samples in 4:2:2 and 16 in 4:4:4. The loop
    // below writes chroma in each of the h rows, so the format must not subsample vertically.
    const int chromaWidth = AV_CEIL_RSHIFT(w, av_pix_fmt_desc_get(format)->log2_chroma_w);
    for (int y = 0; y < h; ++y) {
        std::fill_n(f->data[0] + y * f->linesize[0], w, luma);
        std::fill_n(f->data[1] + y * f->linesize[1], chromaWidth, u);
        std::fill_n(f->data[2] + y * f->linesize[2], chromaWidth, v);
    }
}

// Other formats go through one scaler per geometry, format and range, reused from picture to picture
// without a log line, and the picture's own range on both sides: full-range extremes stay 0 and 255.
TEST(VideoPictureTransfer, ScaledPicturesKeepTheirRangeWithOneScalerPerStream) {
    struct Case {
        const char* name;
        AVPixelFormat format;
        AVColorRange range;
        uint8_t luma;
    };
    // The J format implies full range even when the frame's range is unspecified. If the two sides
    // of the scaler disagreed, luma would shift: full-range white 255, for example, becomes 235 in
    // limited range.
    const Case cases[] = {
        {"yuvj422p black", AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_UNSPECIFIED, 0},
        {"yuvj422p white", AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_JPEG, 255},
        {"yuv422p tagged full", AV_PIX_FMT_YUV422P, AVCOL_RANGE_JPEG, 255},
        {"yuv422p limited", AV_PIX_FMT_YUV422P, AVCOL_RANGE_MPEG, 235},
        {"yuv444p limited", AV_PIX_FMT_YUV444P, AVCOL_RANGE_UNSPECIFIED, 16},
    };
    // Must be in place before the first transfer, so that messages from creating a scaler are
    // caught too.
    video_test::LogCapture log;
    for (const Case& c : cases) {
        TransferStateHolder state;
        Image target;
        for (int picture = 0; picture < 3; ++picture) {
            FrameHolder f;
            FillFlat(f.f, c.format, 16, 8, c.luma, 40, 200, c.range);
            ASSERT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), 0) << c.name;
            ASSERT_EQ(target.data_size, 16u * 8 * 3 / 2);
            for (std::size_t i = 0; i < 16 * 8; ++i) {
                ASSERT_EQ(target.data[i], c.luma) << c.name << " @" << i;
            }
            // Chroma begins at byte 128 and comes in pairs, U at the even offset and V at the odd
            // one.
            for (std::size_t i = 16 * 8; i < target.data_size; i += 2) {
                ASSERT_EQ(target.data[i], 40) << c.name << " @" << i;
                ASSERT_EQ(target.data[i + 1], 200) << c.name << " @" << i;
            }
        }
        ASSERT_NE(state.s.scaler, nullptr);
        // Only the address is kept, to compare it after one more picture of the same geometry,
        // format and range.
        const SwsContext* first = state.s.scaler;
        FrameHolder same;
        FillFlat(same.f, c.format, 16, 8, c.luma, 40, 200, c.range);
        ASSERT_EQ(DecodedPictureTransfer::Transfer(same.f, target, state.s), 0);
        EXPECT_EQ(state.s.scaler, first) << c.name;
        FrameHolder larger;
        FillFlat(larger.f, c.format, 32, 8, c.luma, 40, 200, c.range);
        ASSERT_EQ(DecodedPictureTransfer::Transfer(larger.f, target, state.s), 0);
        // The new width has to show up in the key. Comparing pointers would prove little here,
        // since a new scaler may be given an old one's address.
        EXPECT_EQ(state.s.scalerKey.width, 32) << c.name;
        EXPECT_EQ(target.data[0], c.luma) << c.name;
    }
    // ADD_FAILURE does not stop the test, so each captured line is reported.
    for (const std::string& line : log.Lines()) {
        ADD_FAILURE() << line;
    }
}

// A newly allocated frame has zero width and height and no planes. Both the NV12 and the planar
// format must return the error and leave the target without a buffer.
TEST(VideoPictureTransfer, EmptyPicturesAreRefused) {
    FrameHolder f;
    f.f->format = AV_PIX_FMT_NV12;
    TransferStateHolder state;
    Image target;
    EXPECT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), AVERROR(EINVAL));
    f.f->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(DecodedPictureTransfer::Transfer(f.f, target, state.s), AVERROR(EINVAL));
    EXPECT_EQ(target.data, nullptr);
}

FrameMetadata Meta(uint64_t n, uint64_t ts) {
    return {n, ts, int32_t(n % 2), 0};
}

// Match returns true only for a time stamp that occurs once in the queue. The fallback to the
// oldest entry still fills the slot and removes that entry, but returns false. A `left` of 3
// therefore means one entry was consumed, and 4 means none was.
TEST(VideoFrameMetadata, MatchesByOwnRecordThenByUniqueTimeStamp) {
    struct Case {
        const char* name;
        FrameMetadataQueue::Policy policy;
        int64_t pts;
        bool found;
        uint64_t frame;
        std::size_t left;
    };
    // Queue: frames 1..4 with time stamps 10, 20, 20, 30.
    const Case cases[] = {
        {"unique time stamp", FrameMetadataQueue::Policy::OldestOnAmbiguity, 30, true, 4, 3},
        {"shared time stamp takes the oldest", FrameMetadataQueue::Policy::OldestOnAmbiguity, 20, false, 1,
         3},
        {"unknown time stamp takes the oldest", FrameMetadataQueue::Policy::OldestOnAmbiguity, 99, false, 1,
         3},
        {"no time stamp takes the oldest", FrameMetadataQueue::Policy::OldestOnAmbiguity, AV_NOPTS_VALUE,
         false, 1, 3},
        {"H.265: shared time stamp takes nothing", FrameMetadataQueue::Policy::NothingOnAmbiguity, 20, false,
         77, 4},
        {"H.265: unknown time stamp takes nothing", FrameMetadataQueue::Policy::NothingOnAmbiguity, 99, false,
         77, 4},
        {"H.265: no time stamp takes the oldest", FrameMetadataQueue::Policy::NothingOnAmbiguity,
         AV_NOPTS_VALUE, false, 1, 3},
        {"H.265: unique time stamp", FrameMetadataQueue::Policy::NothingOnAmbiguity, 10, true, 1, 3},
    };
    for (const Case& c : cases) {
        FrameMetadataQueue q;
        FrameHolder packetFrame;
        AVPacket* packet = av_packet_alloc();
        AVCodecContext* context = avcodec_alloc_context3(nullptr);
        const uint64_t stamps[] = {10, 20, 20, 30};
        for (uint64_t i = 0; i < 4; ++i) {
            // Frame numbers start at 1, so i = 1 gives frame 2 with time stamp 20. The packet is
            // emptied at the end of each round so the next one can use it again.
            ASSERT_TRUE(q.Attach(context, packet, Meta(i + 1, stamps[i])));
            q.PushAttached(Meta(i + 1, stamps[i]));
            av_packet_unref(packet);
        }
        FrameHolder picture;
        picture.f->pts = c.pts;
        // Leaves pts as the only time stamp the picture offers.
        picture.f->best_effort_timestamp = AV_NOPTS_VALUE;
        // 77 is no queued frame number, so finding it afterwards proves that the slot was not
        // written.
        FrameMetadata slot = Meta(77, 0);
        EXPECT_EQ(q.Match(picture.f, slot, c.policy), c.found) << c.name;
        EXPECT_EQ(slot.frameNumber, c.frame) << c.name;
        EXPECT_EQ(q.Size(), c.left) << c.name;
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
}

}  // namespace
