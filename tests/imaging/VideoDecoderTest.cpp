#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "DecoderTestSupport.h"
#include "VideoStreamFixture.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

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

// Every picture we deliver is byte-identical to ffmpeg's own decode of the file, in the same order, for
// each of the codec's stream shapes (B-frames, 4:4:4 at odd sizes, ...).
TYPED_TEST(VideoDecoderStreams, MatchesFfmpegPictureByPicture) {
    for (const StreamCase& c : DecoderTraits<TypeParam>::MatchCases()) {
        SCOPED_TRACE(c.name);
        ExpectMatchesFFmpeg<TypeParam>(c);
    }
}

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
        for (const H264AccessUnit::NALUnit& n :
             H264AccessUnit::ListNALUnits(DecoderTraits<TypeParam>::kCodec, u)) {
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

TYPED_TEST(VideoDecoderStreams, OtherFormatsComeThroughImageConvert) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    Image src = MakeUnit(s.units[0], Traits::kPayload, 7, FT_H26X_I);
    Image nv12;
    ASSERT_EQ(Code(this->decoder_.Decode(&src, &nv12, YUV420_NV12)), ZBK_OK);
    Image expected;
    ASSERT_EQ(Code(nv12.Convert(&expected, BGR8, HQ_LINEAR)), ZBK_OK);

    TypeParam other;
    ASSERT_EQ(Code(other.Initialize()), ZBK_OK);
    Image bgr;
    ASSERT_EQ(Code(other.Decode(&src, &bgr, BGR8)), ZBK_OK);
    EXPECT_EQ(bgr.pixel_format, BGR8);
    EXPECT_EQ(bgr.frame_num, 7u);
    EXPECT_EQ(bgr.time_stamp, src.time_stamp);
    EXPECT_EQ(PictureBytes(bgr), PictureBytes(expected));

    // A format NV12 cannot be converted to reports the conversion's error.
    Image next = MakeUnit(s.units[1], Traits::kPayload, 8, FT_H26X_P);
    Image bayer;
    const int r = Code(other.Decode(&next, &bayer, BayerRG8));
    EXPECT_NE(r, ZBK_OK);
    EXPECT_NE(r, Traits::kNoPicture);
}

// The log of a hard failure at frame `failed`, then `skipped` units skipped up to the recovery point at
// frame `point`, which the frame after it validates.
template <class Decoder>
void ExpectRecoveryLogged(const LogCapture& log, uint64_t failed, uint64_t point, unsigned skipped) {
    using Traits = DecoderTraits<Decoder>;
    const std::string codec = Traits::kName;
    const std::string at = std::string(Traits::kRecoveryPoint) + " " + std::to_string(point);
    const auto logged = [&](const std::string& text) {
        EXPECT_TRUE(log.Contains(codec + " decoder " + text + "\n")) << text;
    };
    logged("hard failure at frame " + std::to_string(failed) +
           " (ret=-1094995529); flushed and waiting for " + Traits::kRecoveryPoint);
    logged("recovery: attempting " + at + " after skipping " + std::to_string(skipped) + " frame(s)");
    logged("recovery candidate frame=" + std::to_string(point) +
           " meta=I firstVclNalType=" + std::to_string(Traits::kRecoveryNALType) + " class=IDR");
    logged("recovery: " + at + " decoded; validating following dependent frame");
    logged("recovery succeeded at frame " + std::to_string(point + 1) + " after " + at);
}

// After a unit FFmpeg refuses, the decoder flushes and skips every unit up to the next recovery point,
// decodes that exactly, and is back to normal once the frame after it decodes too.
TYPED_TEST(VideoDecoderStreams, HardFailureSkipsToTheNextRecoveryPointWhichTheFrameAfterValidates) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    typename Traits::Impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(s.units[0], Traits::kPayload, 0, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(first, dst, YUV420_NV12)), ZBK_OK);
    LogCapture log;
    Image bad = MakeUnit(Traits::kUnknownPPSSlice, Traits::kPayload, 1, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(bad, dst, YUV420_NV12)), Traits::kNoPicture);
    EXPECT_TRUE(impl.WaitingForIFrame());
    Image p = MakeUnit(s.units[11], Traits::kPayload, 11, FT_H26X_P);
    EXPECT_EQ(Code(impl.Decode(p, dst, YUV420_NV12)), Traits::kNoPicture);
    EXPECT_EQ(impl.SkippedFrames(), 1u);
    Image i20 = MakeUnit(s.units[20], Traits::kPayload, 20, FT_H26X_I);
    ASSERT_EQ(Code(impl.Decode(i20, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_EQ(PictureBytes(dst), s.reference[20]);
    EXPECT_TRUE(impl.ValidatingRecovery());
    Image p21 = MakeUnit(s.units[21], Traits::kPayload, 21, FT_H26X_P);
    ASSERT_EQ(Code(impl.Decode(p21, dst, YUV420_NV12)), ZBK_OK);
    EXPECT_FALSE(impl.ValidatingRecovery());
    EXPECT_EQ(PictureBytes(dst), s.reference[21]);

    ExpectRecoveryLogged<TypeParam>(log, 1, 20, 1);
}

// A stream joined mid-GOP: FFmpeg has no parameter sets, the decoder flushes, skips to the next recovery
// point (which carries its parameter sets) and is exact from there on.
TYPED_TEST(VideoDecoderStreams, StreamStartingWithoutParameterSetsRecoversAtTheNextRecoveryPoint) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    LogCapture log;
    const Units late(s.units.begin() + 2, s.units.end());
    const Decoded d = DecodeAll(this->decoder_, late);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(d.results[i], Traits::kNoPicture) << i;
    }
    ASSERT_EQ(d.pictures.size(), late.size() - 8);
    for (std::size_t i = 0; i < d.pictures.size(); ++i) {
        EXPECT_EQ(d.pictures[i].frame_num, i + 8);
        EXPECT_EQ(PictureBytes(d.pictures[i]), s.reference[i + 10]);
    }
    EXPECT_TRUE(log.Contains(std::string(Traits::kName) +
                             " decoder send_packet returned -1094995529 at frame 0 (frameType=P, "
                             "waitingForIFrame=0, validatingRecovery=0, missingReference=0)\n"));
    ExpectRecoveryLogged<TypeParam>(log, 0, 8, 7);
}

// A frame lost while the decoder validates its recovery fails the validation: the decoder is recreated
// and waits for the next recovery point, from which it is exact again.
TYPED_TEST(VideoDecoderStreams, LostFrameDuringRecoveryValidationWaitsForTheNextRecoveryPoint) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    const std::string codec = Traits::kName;
    const std::string point = Traits::kRecoveryPoint;
    LogCapture log;
    Image dst;
    Image bad = MakeUnit(Traits::kUnknownPPSSlice, Traits::kPayload, 0, FT_H26X_P);
    ASSERT_EQ(Code(this->decoder_.Decode(&bad, &dst, YUV420_NV12)), Traits::kNoPicture);
    Units rest = {s.units.begin() + 10, s.units.end()};
    rest.erase(rest.begin() + 1);  // unit 11
    Decoded d;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const uint64_t frame = i == 0 ? 10 : i + 11;
        Image src = MakeUnit(rest[i], Traits::kPayload, frame, RecordedType(Traits::kCodec, rest[i]));
        Image out;
        d.results.push_back(Code(this->decoder_.Decode(&src, &out, YUV420_NV12)));
        if (d.results.back() == ZBK_OK) {
            EXPECT_EQ(PictureBytes(out), s.reference[frame]) << frame;
        }
    }
    EXPECT_EQ(d.results[0], ZBK_OK);
    // Units 12 to 19: the failed validation, then skipped while waiting.
    for (std::size_t i = 1; i < 9; ++i) {
        EXPECT_EQ(d.results[i], Traits::kNoPicture) << i + 11;
    }
    for (std::size_t i = 9; i < rest.size(); ++i) {
        EXPECT_EQ(d.results[i], ZBK_OK) << i + 11;
    }
    EXPECT_TRUE(log.Contains(codec + " decoder recovery validation failed at dependent frame 12 after " +
                             point + " 10 (ret=0, " + Traits::kLostFrameValidation +
                             "); recreating the decoder and waiting for the next " + point + "\n"));
    EXPECT_TRUE(
        log.Contains(codec + " decoder recovery: attempting " + point + " 20 after skipping 7 frame(s)\n"));
    EXPECT_TRUE(log.Contains(codec + " decoder recovery succeeded at frame 21 after " + point + " 20\n"));
}

TYPED_TEST(VideoDecoderStreams, CorruptAndTruncatedUnitsNeverBreakTheStream) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    std::vector<Bytes> units;
    for (std::span<const uint8_t> u : s.units) {
        units.emplace_back(u.begin(), u.end());
    }
    units[3].resize(units[3].size() / 2);  // truncated P frame
    units[5].resize(7);                    // cut inside the slice header
    for (std::size_t i = units[7].size() / 3; i < units[7].size(); i += 7) {
        units[7][i] ^= 0x5A;  // flipped bits
    }
    units.insert(units.begin() + 8, Bytes{0, 0, 1});     // a start code and nothing else
    units.insert(units.begin() + 8, Bytes{0xFF, 0xFF});  // neither Annex-B nor a NAL header
    const Decoded d = DecodeAll(this->decoder_, Units(units.begin(), units.end()));
    for (int r : d.results) {
        EXPECT_TRUE(r == ZBK_OK || r == Traits::kNoPicture || r == Traits::kMissingReference) << r;
    }
    // From the recovery point at input 10 (index 12 after the two insertions) everything matches ffmpeg
    // again.
    ASSERT_GE(d.pictures.size(), 20u);
    const std::size_t offset = d.pictures.size() - 20;
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(PictureBytes(d.pictures[offset + i]), s.reference[10 + i]) << i;
    }
}

TYPED_TEST(VideoDecoderStreams, DecodersOnSeveralThreadsShareNothing) {
    const EncodedStream& s = this->S();
    std::vector<Decoded> results(3);
    std::vector<std::thread> threads;
    for (Decoded& r : results) {
        threads.emplace_back([&r, &s] {
            TypeParam decoder;
            if (decoder.Initialize() == ZBK_OK) {
                r = DecodeAll(decoder, s.units);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Decoded& r : results) {
        ASSERT_EQ(r.pictures.size(), s.units.size());
        for (std::size_t i = 0; i < r.pictures.size(); ++i) {
            EXPECT_EQ(PictureBytes(r.pictures[i]), s.reference[i]);
        }
    }
}

TYPED_TEST(VideoDecoderStreams, LogHookMarksTheDecoderForEachMissingReferenceText) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    typename Traits::Impl impl;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    for (const char* text : Traits::kMissingReferenceTexts) {
        Image dst;
        Image src = MakeUnit(s.units[0], Traits::kPayload, 0, FT_H26X_I);
        ASSERT_EQ(Code(impl.Decode(src, dst, YUV420_NV12)), ZBK_OK) << text;
        av_log(const_cast<AVCodecContext*>(impl.CodecContext()), AV_LOG_DEBUG, text, 4, 2);
        EXPECT_EQ(impl.LogHookFlags(), VideoDecoderLogHook::kMissingReference) << text;
        Image next = MakeUnit(s.units[1], Traits::kPayload, 1, FT_H26X_P);
        EXPECT_EQ(Code(impl.Decode(next, dst, YUV420_NV12)), Traits::kAfterMissingReferenceLoggedBetweenCalls)
            << text;
        EXPECT_EQ(impl.LogHookFlags(), 0u);
    }
    av_log(const_cast<AVCodecContext*>(impl.CodecContext()), AV_LOG_ERROR, "some other message\n");
    EXPECT_EQ(impl.LogHookFlags(), 0u);
}

void Feed(void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VideoDecoderLogHook::Callback(context, AV_LOG_ERROR, format, args);
    va_end(args);
}

TYPED_TEST(VideoDecoderStreams, LogHookMarksTheDecoderThatLoggedOrItsChild) {
    using Traits = DecoderTraits<TypeParam>;
    const EncodedStream& s = this->S();
    const char* const missing = Traits::kMissingReferenceTexts[0];
    typename Traits::Impl impl;
    typename Traits::Impl other;
    ASSERT_EQ(Code(impl.Initialize()), ZBK_OK);
    ASSERT_EQ(Code(other.Initialize()), ZBK_OK);
    Image dst;
    Image first = MakeUnit(s.units[0], Traits::kPayload, 0, FT_H26X_I);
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
    Feed(&grandchild, missing, 7, 7);
    EXPECT_EQ(impl.LogHookFlags(), VideoDecoderLogHook::kMissingReference);
    EXPECT_EQ(other.LogHookFlags(), 0u);

    // Four contexts are examined at most: a context four parents below is not traced.
    Child c3{&kChildClass, &grandchild};
    Child c4{&kChildClass, &c3};
    Feed(&c4, missing, 7, 7);
    Feed(&c3, missing, 7, 7);
    EXPECT_EQ(other.LogHookFlags(), 0u);
    Child otherChild{&kChildClass, other.CodecContext()};
    Child otherC2{&kChildClass, &otherChild};
    Child otherC3{&kChildClass, &otherC2};
    Child otherC4{&kChildClass, &otherC3};
    Feed(&otherC4, missing, 7, 7);
    EXPECT_EQ(other.LogHookFlags(), 0u);
    Feed(&otherC3, missing, 7, 7);
    EXPECT_EQ(other.LogHookFlags(), VideoDecoderLogHook::kMissingReference);
}

}  // namespace
