/*
 * Decodes H.265 access units one at a time and steers recovery after errors by the frame type
 * recorded with each unit. DecodeUnit prepares the packet bytes, SendReceive pushes them through
 * FFmpeg and fetches at most one picture for delivery, and DecodeUnit then judges the return code
 * together with the missing-reference flags. After a serious failure, input is refused until an
 * I-frame arrives, and that I-frame stays under validation until a later P-frame decodes without a
 * missing reference. Flags gathered in errorFlags_ and hookFlags_ belong to one attempt, so they
 * are cleared before each one.
 */
#include "ZembrakCameraAPI/imaging/internal/H265Decoder_impl.h"

#include <span>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

namespace zembrak::CameraAPI {

namespace {

// The same bit is tested in both sources, the pictures' decode_error_flags and the flags from the
// log hook, so the two can be ORed together.
constexpr int kMissingReference = FF_DECODE_ERROR_MISSING_REFERENCE;
constexpr int32_t kIFrame = FT_H26X_I;

// Names an H.265 NAL unit type for the recovery log; no decoding decision rests on the result.
// Type 19 gives IDR and type 1 gives non-IRAP, while a negative type or one above 21 gives
// unknown.
const char* ClassOf(int type) {
    if (type == 19 || type == 20) {
        return "IDR";
    }
    if (type == 21) {
        return "CRA";
    }
    if (type >= 16 && type <= 18) {
        return "BLA";
    }
    if (type >= 0 && type <= 15) {
        return "non-IRAP";
    }
    return "unknown";
}

}  // namespace

H265Decoder_impl::H265Decoder_impl()
    : VideoDecoderState({AV_CODEC_ID_HEVC, PT_ZBK_H265, ZBK_ERROR_H265_DECODER_NOT_FOUND,
                         ZBK_ERROR_NOT_INITIALIZED_H265_DECODER}) {}

H265Decoder_impl::~H265Decoder_impl() = default;

void H265Decoder_impl::ForgetRecovery() {
    // The one data member this class adds to the shared decoder state.
    recoveryIFrame_ = 0;
}

// Keeps the codec context but drops what it holds, then goes back to waiting for an I-frame.
// DecodeUnit calls it when an attempt failed without the decoder having to be recreated.
void H265Decoder_impl::Flush() {
    avcodec_flush_buffers(codec_.Context());
    // The flush discards pictures still inside the decoder, so metadata of packets sent earlier
    // must not be matched to later output.
    submitted_.Clear();
    // The reference pictures are gone after a flush, so a dependent frame could not be decoded
    // correctly.
    waitingForIFrame_ = true;
    skippedFrames_ = 0;
    validatingRecovery_ = false;
    recoveryIFrame_ = 0;
}

// Takes the hook flags as an argument because the caller has already exchanged them out of
// hookFlags_; the picture flags and those taken while draining are in errorFlags_.
bool H265Decoder_impl::MissingReference(uint32_t takenHookFlags) const {
    return ((takenHookFlags | uint32_t(errorFlags_)) & kMissingReference) != 0;
}

void H265Decoder_impl::LogStep(int level, const char* step, int ret, const FrameMetadata& m) const {
    // The hook flags are read with load, not exchange, so logging a step does not take them away
    // from DecodeUnit.
    av_log(codec_.Context(), level,
           "H265 decoder %s returned %d at frame %llu (frameType=%s, waitingForIFrame=%d, "
           "validatingRecovery=%d, missingReference=%d)\n",
           step, ret, static_cast<unsigned long long>(m.frameNumber), FrameTypeName(m.frameType),
           waitingForIFrame_ ? 1 : 0, validatingRecovery_ ? 1 : 0,
           MissingReference(hookFlags_.load()) ? 1 : 0);
}

// Sends the packet in packetBuffer_ and tries to fetch one picture into the target. A ret of 0
// means a picture was transferred, and AVERROR(EAGAIN) means the packet was accepted but no
// picture is ready yet. It can run twice in one DecodeUnit call, so it leaves packetBuffer_ to the
// caller.
H265Decoder_impl::StepResult H265Decoder_impl::SendReceive(std::size_t size, const FrameMetadata& m,
                                                           Image& target) {
    StepResult result;
    // Preset to the input's metadata, so that the result carries usable values on the early
    // returns too.
    result.metadata = m;
    AVCodecContext* ctx = codec_.Context();
    AVPacket* packet = codec_.Packet();
    AVFrame* frame = codec_.Frame();

    if (const int filled = FillPacket(packetBuffer_.data(), size, m); filled < 0) {
        result.ret = filled;
        return result;
    }
    int r = avcodec_send_packet(ctx, packet);
    // FFmpeg refuses input while its output queue is full. The packet was not consumed, so it can
    // be sent again once the queue is empty.
    if (r == AVERROR(EAGAIN)) {
        av_log(
            ctx, AV_LOG_INFO,
            "H265 decoder send_packet needs queued output to be drained at frame %llu; draining and retrying "
            "the same packet\n",
            static_cast<unsigned long long>(m.frameNumber));
        int received = 0;
        while ((received = avcodec_receive_frame(ctx, frame)) == 0) {
            FrameMetadata discarded{0, 0, -1, 0};
            const bool found =
                submitted_.Match(frame, discarded, FrameMetadataQueue::Policy::NothingOnAmbiguity);
            const uint32_t taken = hookFlags_.exchange(0);
            // The exchange empties the hook flags, so they are kept here; a missing reference seen
            // on a discarded picture still counts against the current call.
            errorFlags_ |= int(taken) | frame->decode_error_flags;
            av_log(ctx, AV_LOG_WARNING,
                   "H265 decoder discarded queued output before retrying frame %llu (discardedFrame=%llu, "
                   "metadataFound=%d, decodeErrorFlags=0x%x)\n",
                   static_cast<unsigned long long>(m.frameNumber),
                   static_cast<unsigned long long>(discarded.frameNumber), found ? 1 : 0,
                   unsigned(frame->decode_error_flags) | taken);
            av_frame_unref(frame);
        }
        // Draining ends normally with EAGAIN, meaning the decoder wants input again. Any other
        // code, end of stream included, is handed back without a second send.
        if (received != AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            LogStep(received == AVERROR_EOF ? AV_LOG_WARNING : AV_LOG_ERROR, "receive_frame while draining",
                    received, m);
            result.ret = received;
            return result;
        }
        r = avcodec_send_packet(ctx, packet);
        // A drained decoder must accept input, so a second EAGAIN is a broken contract. Reporting
        // AVERROR_BUG makes DecodeUnit see a hard failure instead of a picture that is merely
        // late.
        if (r == AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            LogStep(AV_LOG_ERROR, "send_packet after draining", r, m);
            LogStep(AV_LOG_ERROR, "send_packet", AVERROR_BUG, m);
            result.ret = AVERROR_BUG;
            return result;
        }
    }
    // Sending leaves the caller's packet reference in place, so it is released here whether the
    // send succeeded or not.
    av_packet_unref(packet);
    if (r < 0) {
        LogStep(r == AVERROR_EOF ? AV_LOG_WARNING : AV_LOG_ERROR, "send_packet", r, m);
        result.ret = r;
        return result;
    }
    // Makes room for the new entry at the cost of the oldest one, whose picture has not come out.
    if (submitted_.Full()) {
        av_log(ctx, AV_LOG_WARNING,
               "H265 decoder dropping stale submitted-frame metadata at frame %llu (timestamp=%lld, "
               "queueSize=%llu)\n",
               static_cast<unsigned long long>(submitted_.Oldest().frameNumber),
               static_cast<long long>(submitted_.Oldest().timeStamp),
               static_cast<unsigned long long>(submitted_.Size()));
        submitted_.DropOldest();
    }
    // Recorded only after the decoder accepted the packet, so a refused packet leaves no entry
    // behind.
    submitted_.PushAttached(m);

    r = avcodec_receive_frame(ctx, frame);
    if (r < 0) {
        const int level = r == AVERROR(EAGAIN) ? AV_LOG_INFO
                          : r == AVERROR_EOF   ? AV_LOG_WARNING
                                               : AV_LOG_ERROR;
        LogStep(level, "receive_frame", r, m);
        result.ret = r;
        return result;
    }
    result.found = submitted_.Match(frame, result.metadata, FrameMetadataQueue::Policy::NothingOnAmbiguity);
    // A failed match is not a decode failure: ret stays 0 and the picture is still transferred.
    if (!result.found) {
        av_log(ctx, AV_LOG_WARNING,
               "H265 decoder could not match decoded output metadata at input frame %llu (outputPts=%lld)\n",
               static_cast<unsigned long long>(m.frameNumber), static_cast<long long>(frame->pts));
    }
    // Read before av_frame_unref, which resets the frame's fields.
    const int flags = frame->decode_error_flags;
    r = DecodedPictureTransfer::Transfer(frame, target, codec_.Transfer());
    av_frame_unref(frame);
    if (r < 0) {
        LogStep(AV_LOG_ERROR, "frame transfer", r, m);
        result.ret = r;
        return result;
    }
    errorFlags_ |= flags;
    return result;
}

// Runs one access unit through three states: normal decoding, waiting for an I-frame, and
// validating a recovered one. The order of the checks matters: the I-frame retry comes first, then
// the verdict on a dependent frame, then return codes, and last the state change for a delivered
// picture.
Error H265Decoder_impl::DecodeUnit(const Image& src, Image& dst, PixelFormat pixelFormat) {
    using H264AccessUnit::Codec;
    const FrameMetadata m{src.frame_num, src.time_stamp, src.frame_type, 0};
    const unsigned long long frameNumber = m.frameNumber;

    bool recoveryAttempt = false;
    if (waitingForIFrame_) {
        // Frames that depend on lost references are counted and refused without reaching the
        // decoder.
        if (m.frameType != kIFrame) {
            ++skippedFrames_;
            return ZBK_ERROR_FAILED_TO_DECODE_H265;
        }
        av_log(codec_.Context(), AV_LOG_INFO,
               "H265 decoder recovery: attempting I-frame %llu after skipping %u frame(s)\n", frameNumber,
               skippedFrames_);
        waitingForIFrame_ = false;
        skippedFrames_ = 0;
        recoveryAttempt = true;
    }
    // During validation a frame either tests the recovered I-frame or, being an I-frame itself,
    // becomes the new candidate.
    const bool dependentCheck = validatingRecovery_ && m.frameType != kIFrame;
    const bool iCandidate = validatingRecovery_ && m.frameType == kIFrame;

    errorFlags_ = 0;
    hookFlags_ = 0;
    H264AccessUnit::Normalise(Codec::H265, src.DataBytes(), packetBuffer_);
    if (recoveryAttempt || iCandidate) {
        const int type = H264AccessUnit::FirstH265VCLType(packetBuffer_);
        av_log(codec_.Context(), AV_LOG_INFO,
               "H265 decoder recovery candidate frame=%llu meta=%s firstVclNalType=%d class=%s\n",
               frameNumber, FrameTypeName(m.frameType), type, ClassOf(type));
    }
    const std::size_t packetSize = Pad(packetBuffer_);
    Image& target = Target(dst, pixelFormat);

    StepResult s = SendReceive(packetSize, m, target);
    uint32_t taken = hookFlags_.exchange(0);
    // EAGAIN and end of stream are left out because each has its own handling below.
    const auto hard = [](int ret) { return ret != 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF; };
    bool retried = false;
    const bool missingInRecovery = (recoveryAttempt || iCandidate) && MissingReference(taken);
    // Only an I-frame is worth a retry in a fresh decoder, since other frames would find no
    // references there. The retry happens once and sends the same packetBuffer_ again.
    if (m.frameType == kIFrame && (hard(s.ret) || missingInRecovery)) {
        if (missingInRecovery) {
            av_log(
                codec_.Context(), AV_LOG_WARNING,
                "H265 decoder I-frame %llu still has a missing reference after flush; recreating the decoder "
                "and retrying once\n",
                frameNumber);
        } else {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H265 decoder I-frame %llu failed (ret=%d); recreating the decoder and retrying once\n",
                   frameNumber, s.ret);
        }
        if (Error e = Recreate("H265 decoder recreation failed at I-frame %llu (error=%d)\n", frameNumber);
            e != ZBK_OK) {
            return e;
        }
        errorFlags_ = 0;
        hookFlags_ = 0;
        s = SendReceive(packetSize, m, target);
        taken = hookFlags_.exchange(0);
        retried = true;
    }
    // A retried I-frame counts as recovery even when decoding was normal before, because the new
    // decoder has yet to prove itself.
    const bool inRecovery = recoveryAttempt || retried || iCandidate;
    const bool missing = MissingReference(taken);

    // EAGAIN without a missing reference proves nothing either way, so it passes this check and
    // validation continues with the next frame.
    if (dependentCheck && (missing || (s.ret != 0 && s.ret != AVERROR(EAGAIN)))) {
        av_log(codec_.Context(), AV_LOG_WARNING,
               "H265 decoder recovery validation failed at dependent frame %llu after I-frame %llu (ret=%d, "
               "missingReference=%d); recreating the decoder and waiting for the next I-frame\n",
               frameNumber, static_cast<unsigned long long>(recoveryIFrame_), s.ret, missing ? 1 : 0);
        if (Error e = Recreate(
                "H265 decoder recreation failed after recovery validation at frame %llu (error=%d)\n",
                frameNumber);
            e != ZBK_OK) {
            return e;
        }
        waitingForIFrame_ = true;
        skippedFrames_ = 0;
        validatingRecovery_ = false;
        recoveryIFrame_ = 0;
        return ZBK_ERROR_FAILED_TO_DECODE_H265;
    }

    if (s.ret != 0) {
        if (s.ret == AVERROR(EAGAIN) && !inRecovery) {
            return ZBK_ERROR_FAILED_TO_DECODE_H265;
        }
        // The picture may come out with a later packet, so the I-frame is taken as the one under
        // validation although this call returns an error.
        if (s.ret == AVERROR(EAGAIN) && !missing) {
            validatingRecovery_ = true;
            recoveryIFrame_ = m.frameNumber;
            av_log(codec_.Context(), AV_LOG_INFO,
                   "H265 decoder recovery I-frame %llu was accepted without output; continuing recovery "
                   "validation\n",
                   frameNumber);
            return ZBK_ERROR_FAILED_TO_DECODE_H265;
        }
        if (s.ret == AVERROR(EAGAIN)) {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H265 decoder recovery I-frame %llu produced no output and reported a missing reference; "
                   "flushed and waiting for the next I-frame\n",
                   frameNumber);
        } else if (s.ret == AVERROR_EOF) {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H265 decoder unexpected EOF at frame %llu; flushed and waiting for I-frame\n",
                   frameNumber);
        } else {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H265 decoder hard failure at frame %llu (ret=%d); flushed and waiting for I-frame\n",
                   frameNumber, s.ret);
        }
        Flush();
        return ZBK_ERROR_FAILED_TO_DECODE_H265;
    }

    const FrameMetadata& r = s.metadata;
    const char* suffix = retried ? " after decoder recreation" : "";
    // The flush sends the decoder back to waiting, but the picture has already been transferred,
    // so it is still delivered below, with the warning code.
    if (inRecovery && missing) {
        av_log(codec_.Context(), AV_LOG_WARNING,
               "H265 decoder recovery I-frame %llu decoded with a missing-reference warning%s; flushed and "
               "waiting "
               "for the next I-frame\n",
               frameNumber, suffix);
        Flush();
    } else if (inRecovery) {
        validatingRecovery_ = true;
        if (s.found && r.frameType == kIFrame) {
            recoveryIFrame_ = r.frameNumber;
            av_log(codec_.Context(), AV_LOG_INFO,
                   "H265 decoder recovery: I-frame %llu decoded%s; validating following dependent frame\n",
                   static_cast<unsigned long long>(r.frameNumber), suffix);
        } else {
            // The output belongs to another frame or could not be matched, so the input's number
            // becomes the mark that later P-frames must pass.
            recoveryIFrame_ = m.frameNumber;
            av_log(codec_.Context(), AV_LOG_INFO,
                   "H265 decoder recovery I-frame packet %llu produced output frame %llu (frameType=%s, "
                   "metadataFound=%d); continuing recovery validation\n",
                   frameNumber, static_cast<unsigned long long>(r.frameNumber), FrameTypeName(r.frameType),
                   s.found ? 1 : 0);
        }
    } else if (dependentCheck && s.found && r.frameType == FT_H26X_P && r.frameNumber > recoveryIFrame_) {
        // Only a matched P-frame numbered above the I-frame ends validation. With I-frame 120, a
        // late picture of frame 118 leaves it running and P-frame 121 completes it.
        av_log(codec_.Context(), AV_LOG_INFO,
               "H265 decoder recovery succeeded at frame %llu after I-frame %llu\n",
               static_cast<unsigned long long>(r.frameNumber),
               static_cast<unsigned long long>(recoveryIFrame_));
        validatingRecovery_ = false;
        recoveryIFrame_ = 0;
    }

    if (Error delivered = Deliver(target, r, dst, pixelFormat); delivered != ZBK_OK) {
        return delivered;
    }
    // Outside recovery a missing reference only changes the return code: the picture is delivered
    // and decoding goes on without a flush.
    return missing ? ZBK_WARNING_H265_DECODE_MISSING_REFERENCE : ZBK_OK;
}

}  // namespace zembrak::CameraAPI
