/*
 * Decodes H.264 one access unit at a time and brings the decoder back to good pictures after
 * errors. DecodeUnit normalises the bytes, refreshes the cached parameter sets and calls
 * SendReceive, which trades packets and frames with FFmpeg and reports an Outcome; DecodeUnit
 * turns that into a result, a flush or a recreated decoder. While waitingForIFrame_ is set, units
 * whose first slice is not IDR are skipped. An accepted IDR then opens a validation phase that
 * ends with a clean dependent picture. Pictures drained early wait in pending_, and records of
 * sent packets in submitted_.
 */
#include "ZembrakCameraAPI/imaging/internal/H264Decoder_impl.h"

#include <cstdio>
#include <span>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace zembrak::CameraAPI {

namespace {

constexpr int kInvalidBitstream = FF_DECODE_ERROR_INVALID_BITSTREAM;
constexpr int kMissingReference = FF_DECODE_ERROR_MISSING_REFERENCE;
constexpr int kBadPicture = kInvalidBitstream | kMissingReference;
constexpr int kIDR = 5;

int MissingBit(int flags) {
    return (flags & kMissingReference) ? 1 : 0;
}

}  // namespace

H264Decoder_impl::H264Decoder_impl()
    : VideoDecoderState({AV_CODEC_ID_H264, PT_ZBK_H264, ZBK_ERROR_H264_DECODER_NOT_FOUND,
                         ZBK_ERROR_NOT_INITIALIZED_H264_DECODER}) {}

H264Decoder_impl::~H264Decoder_impl() = default;

// Unlike EnterWaiting, this leaves the waiting and validating flags and the submitted records as
// they are.
void H264Decoder_impl::ForgetRecovery() {
    pending_.clear();
    recoveryIdrFrame_ = 0;
}

void H264Decoder_impl::ForgetCaches() {
    parameterSets_.Clear();
}

// Starts the wait for an IDR with no trace of earlier pictures or errors. parameterSets_ is kept,
// so an IDR that comes without its own SPS and PPS can still be rebuilt for a retry.
void H264Decoder_impl::EnterWaiting() {
    submitted_.Clear();
    pending_.clear();
    validatingRecovery_ = false;
    recoveryIdrFrame_ = 0;
    skippedFrames_ = 0;
    waitingForIFrame_ = true;
    errorFlags_ = 0;
    hookFlags_ = 0;
}

// The flush discards the pictures still inside the decoder, so their submitted records must go
// too, or later pictures could be matched to them.
void H264Decoder_impl::Flush() {
    avcodec_flush_buffers(codec_.Context());
    EnterWaiting();
}

void H264Decoder_impl::LogStep(int level, const char* step, int ret, const FrameMetadata& m) const {
    av_log(codec_.Context(), level,
           "H264 decoder %s returned %d at frame %llu (frameType=%s, waitingForIFrame=%d, "
           "validatingRecovery=%d, missingReference=%d)\n",
           step, ret, static_cast<unsigned long long>(m.frameNumber), FrameTypeName(m.frameType),
           waitingForIFrame_ ? 1 : 0, validatingRecovery_ ? 1 : 0, MissingBit(errorFlags_));
}

// Copies a drained picture into pending_ together with its metadata and error flags, because the
// shared frame is reused for the next picture. The caller still unreferences the frame.
int H264Decoder_impl::QueuePending(AVFrame* picture, const FrameMetadata& fallback) {
    // Checked before Match, so a full queue does not use up a record.
    if (pending_.size() >= kPendingCapacity) {
        av_log(codec_.Context(), AV_LOG_ERROR, "H264 decoder pending-output queue is full\n");
        return AVERROR(ENOBUFS);
    }
    PendingEntry entry;
    entry.metadata = fallback;
    // Match leaves `fallback` in place when it finds nothing to take. The record is consumed even
    // if the transfer then fails, since the picture has left the decoder either way.
    entry.found = submitted_.Match(picture, entry.metadata, FrameMetadataQueue::Policy::OldestOnAmbiguity);
    entry.flags = picture->decode_error_flags;
    const int r = DecodedPictureTransfer::Transfer(picture, entry.image, codec_.Transfer());
    if (r < 0) {
        return r;
    }
    entry.image.time_stamp = entry.metadata.timeStamp;
    entry.image.frame_num = entry.metadata.frameNumber;
    entry.image.frame_type = FrameType(entry.metadata.frameType);
    pending_.push_back(std::move(entry));
    return 0;
}

void H264Decoder_impl::TakeLogHookFlags(Outcome& o) {
    // FFmpeg logs a lost reference while decoding the packet that needs it; the flag waits for the next
    // picture that comes out, which without reordering delay is that packet's own.
    if (o.delivered) {
        // exchange reads and clears in one step, so a flag raised in between is not lost.
        const int taken = int(hookFlags_.exchange(0));
        o.flags |= taken;
        errorFlags_ |= taken;
    }
}

// Sends one packet and hands out at most one picture. An EAGAIN result means the packet was
// accepted but no picture is ready; `accepted` tells the caller whether the decoder took the
// packet before a later step failed.
H264Decoder_impl::Outcome H264Decoder_impl::SendReceive(const uint8_t* bytes, std::size_t size,
                                                        const FrameMetadata& m, Image& target) {
    Outcome o;
    // Also the fallback for Match below, which may leave it unchanged.
    o.metadata = m;
    AVCodecContext* ctx = codec_.Context();
    AVPacket* packet = codec_.Packet();
    AVFrame* frame = codec_.Frame();

    if (const int filled = FillPacket(bytes, size, m); filled < 0) {
        o.ret = filled;
        o.stage = Stage::Send;
        return o;
    }
    int r = avcodec_send_packet(ctx, packet);
    // EAGAIN means the packet was not consumed and output has to be read first. Those pictures go
    // to pending_, and the same packet is sent again.
    if (r == AVERROR(EAGAIN)) {
        av_log(ctx, AV_LOG_INFO,
               "H264 decoder send_packet needs queued output at frame %llu; preserving output and retrying "
               "the same packet\n",
               static_cast<unsigned long long>(m.frameNumber));
        int received = 0;
        while ((received = avcodec_receive_frame(ctx, frame)) == 0) {
            // This packet has not been accepted yet, so a drained picture comes from an earlier
            // one, most likely the oldest still outstanding.
            const FrameMetadata fallback = submitted_.Empty() ? m : submitted_.Oldest();
            const int queued = QueuePending(frame, fallback);
            av_frame_unref(frame);
            // `accepted` is still false here, which makes DecodeUnit flush rather than carry on
            // without this packet.
            if (queued < 0) {
                av_packet_unref(packet);
                o.ret = queued;
                o.stage = Stage::Transfer;
                return o;
            }
        }
        // EAGAIN is the normal end of draining; other codes are real failures.
        if (received != AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            o.ret = received;
            o.stage = Stage::Receive;
            LogStep(received == AVERROR_EOF ? AV_LOG_WARNING : AV_LOG_ERROR, "receive_frame while draining",
                    received, m);
            return o;
        }
        r = avcodec_send_packet(ctx, packet);
        // FFmpeg does not let both send and receive report EAGAIN, so a second refusal after a
        // full drain is an internal error. Left as EAGAIN, DecodeUnit would take it for a packet
        // accepted without output.
        if (r == AVERROR(EAGAIN)) {
            r = AVERROR_BUG;
        }
    }
    av_packet_unref(packet);
    if (r < 0) {
        o.ret = r;
        o.stage = Stage::Send;
        LogStep(r == AVERROR_EOF ? AV_LOG_WARNING : AV_LOG_ERROR, "send_packet", r, m);
        return o;
    }
    o.accepted = true;
    // Makes room as PushAttached expects. At 128 records the oldest is given up, as its picture
    // has not appeared.
    if (submitted_.Full()) {
        av_log(ctx, AV_LOG_WARNING,
               "H264 decoder dropping stale submitted metadata at frame %llu (queueSize=%llu)\n",
               static_cast<unsigned long long>(submitted_.Oldest().frameNumber),
               static_cast<unsigned long long>(submitted_.Size()));
        submitted_.DropOldest();
    }
    // Queued after acceptance, so a refused packet leaves no record, and before the Match below,
    // because the next picture may be this packet's own.
    submitted_.PushAttached(m);

    // Drained pictures are older than what the decoder still holds, so they go first to keep the
    // output order. A picture made from the current packet then stays in the decoder until a later
    // call.
    if (!pending_.empty()) {
        PendingEntry& entry = pending_.front();
        entry.image.CopyTo(&target);
        o.delivered = true;
        o.metadata = entry.metadata;
        o.found = entry.found;
        o.flags = entry.flags;
        errorFlags_ |= entry.flags;
        pending_.pop_front();
        return o;
    }

    r = avcodec_receive_frame(ctx, frame);
    if (r == AVERROR(EAGAIN)) {
        o.ret = r;
        LogStep(AV_LOG_INFO, "receive_frame", r, m);
        return o;
    }
    if (r < 0) {
        o.ret = r;
        o.stage = Stage::Receive;
        LogStep(r == AVERROR_EOF ? AV_LOG_WARNING : AV_LOG_ERROR, "receive_frame", r, m);
        return o;
    }
    o.found = submitted_.Match(frame, o.metadata, FrameMetadataQueue::Policy::OldestOnAmbiguity);
    if (!o.found) {
        av_log(ctx, AV_LOG_WARNING,
               "H264 decoder could not match decoded output metadata at input frame %llu (outputPts=%lld)\n",
               static_cast<unsigned long long>(m.frameNumber), static_cast<long long>(frame->pts));
    }
    // Read before av_frame_unref, which resets the frame's fields.
    o.flags = frame->decode_error_flags;
    r = DecodedPictureTransfer::Transfer(frame, target, codec_.Transfer());
    av_frame_unref(frame);
    if (r < 0) {
        o.ret = r;
        o.stage = Stage::Transfer;
        LogStep(AV_LOG_ERROR, "frame transfer", r, m);
        return o;
    }
    o.delivered = true;
    errorFlags_ |= o.flags;
    return o;
}

// Decodes one camera image and drives the recovery steps. An IDR that fails during recovery gets
// one retry on a recreated decoder; other hard failures flush or recreate the decoder and wait for
// the next IDR. `dst` receives a picture through the Deliver call at the end, which failing paths
// do not reach.
Error H264Decoder_impl::DecodeUnit(const Image& src, Image& dst, PixelFormat pixelFormat) {
    using H264AccessUnit::Codec;
    FrameMetadata m{src.frame_num, src.time_stamp, src.frame_type, 0};
    const int32_t sourceFrameType = src.frame_type;

    // Normalising and caching come before the waiting check, so parameter sets in skipped units
    // are still remembered for a later IDR.
    H264AccessUnit::Normalise(Codec::H264, src.DataBytes(), packetBuffer_);
    for (const H264AccessUnit::CacheWarning& w :
         H264AccessUnit::CacheParameterSets(packetBuffer_, parameterSets_)) {
        if (w.kind == H264AccessUnit::CacheWarning::Oversized) {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H264 decoder ignored oversized parameter-set NAL (%u bytes)\n", w.value);
        } else {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H264 decoder could not parse parameter-set id for NAL type %d\n", int(w.value));
        }
    }
    const int vcl = H264AccessUnit::FirstVCLType(packetBuffer_);
    // The bitstream overrules the camera's frame type: slice type 5 gives 0 (I), 1 to 4 give 1
    // (P), and the camera's value stays when there is no slice.
    m.frameType = vcl == kIDR ? 0 : (vcl >= 1 && vcl <= 4) ? 1 : sourceFrameType;
    const unsigned long long frameNumber = m.frameNumber;

    bool recoveryAttempt = false;
    if (waitingForIFrame_) {
        if (vcl != kIDR) {
            ++skippedFrames_;
            return ZBK_ERROR_FAILED_TO_DECODE_H264;
        }
        av_log(codec_.Context(), AV_LOG_INFO,
               "H264 decoder recovery: attempting IDR frame %llu after skipping %u frame(s)\n", frameNumber,
               skippedFrames_);
        // Cleared before the outcome is known; the failure paths that give up on this IDR set it
        // again through EnterWaiting.
        waitingForIFrame_ = false;
        skippedFrames_ = 0;
        recoveryAttempt = true;
    }
    // The two cases exclude each other. A further IDR during validation is a new candidate, not a
    // check of the previous one.
    const bool dependentCheck = validatingRecovery_ && vcl != kIDR;
    const bool candidate = recoveryAttempt || (validatingRecovery_ && vcl == kIDR);
    if (candidate) {
        av_log(codec_.Context(), AV_LOG_INFO,
               "H264 decoder recovery candidate frame=%llu meta=%s firstVclNalType=%d class=IDR\n",
               frameNumber, FrameTypeName(sourceFrameType), vcl);
    }

    const std::size_t packetSize = Pad(packetBuffer_);
    Image& target = Target(dst, pixelFormat);
    // Collects the error flags of this unit alone; SendReceive and TakeLogHookFlags add to it.
    errorFlags_ = 0;

    Outcome o = SendReceive(packetBuffer_.data(), packetSize, m, target);
    TakeLogHookFlags(o);
    // Transfer failures are left out, because copying a picture out says nothing about the
    // decoder's state.
    const auto hard = [](const Outcome& x) {
        return x.ret != 0 && x.ret != AVERROR(EAGAIN) && x.ret != AVERROR_EOF &&
               (x.stage == Stage::Send || x.stage == Stage::Receive);
    };
    // Right after waiting, a flagged picture counts against the IDR even without a match. During
    // validation it may belong to an earlier packet, so it must carry this frame's number and type
    // 0.
    bool badIdr = o.delivered && (o.flags & kBadPicture) &&
                  (recoveryAttempt ||
                   (o.found && o.metadata.frameNumber == m.frameNumber && o.metadata.frameType == 0));
    bool retried = false;

    if (candidate && (hard(o) || badIdr)) {
        av_log(codec_.Context(), AV_LOG_WARNING,
               "H264 decoder recovery IDR frame %llu failed (ret=%d, decodeErrorFlags=0x%x); recreating the "
               "decoder "
               "and retrying once\n",
               frameNumber, o.ret, unsigned(o.flags));
        // Without both an SPS and a PPS a fresh decoder could not decode the IDR, so the retry is
        // dropped and the wait starts over.
        if (!H264AccessUnit::BuildRetryUnit(std::span(packetBuffer_.data(), packetSize), parameterSets_,
                                            retryBuffer_)) {
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H264 decoder cannot retry IDR frame %llu because SPS/PPS are unavailable; recreating the "
                   "decoder and waiting for the next IDR frame\n",
                   frameNumber);
            if (Error e =
                    Recreate("H264 decoder recreation failed at IDR frame %llu (error=%d)\n", frameNumber);
                e != ZBK_OK) {
                return e;
            }
            EnterWaiting();
            return ZBK_ERROR_FAILED_TO_DECODE_H264;
        }
        const std::size_t retrySize = Pad(retryBuffer_);
        if (Error e = Recreate("H264 decoder recreation failed at IDR frame %llu (error=%d)\n", frameNumber);
            e != ZBK_OK) {
            return e;
        }
        errorFlags_ = 0;
        o = SendReceive(retryBuffer_.data(), retrySize, m, target);
        TakeLogHookFlags(o);
        retried = true;
        // The recreated decoder was given this unit alone, so a bad picture needs no metadata
        // check this time.
        badIdr = o.delivered && (o.flags & kBadPicture);
    }

    // A flagged picture from before the IDR may still come out late and does not count. With
    // recoveryIdrFrame_ at 100, a bad picture matched to frame 98 is ignored, while one matched to
    // 101, or one without a match, fails the validation.
    if (dependentCheck &&
        ((o.ret != 0 && o.ret != AVERROR(EAGAIN) && (o.stage == Stage::Send || o.stage == Stage::Receive)) ||
         (o.delivered && (o.flags & kBadPicture) &&
          !(o.found && o.metadata.frameNumber < recoveryIdrFrame_)))) {
        av_log(
            codec_.Context(), AV_LOG_WARNING,
            "H264 decoder recovery validation failed at dependent frame %llu after IDR frame %llu (ret=%d, "
            "decodeErrorFlags=0x%x); recreating the decoder and waiting for the next IDR frame\n",
            frameNumber, static_cast<unsigned long long>(recoveryIdrFrame_), o.ret, unsigned(o.flags));
        if (Error e = Recreate(
                "H264 decoder recreation failed after recovery validation at frame %llu (error=%d)\n",
                frameNumber);
            e != ZBK_OK) {
            return e;
        }
        EnterWaiting();
        return ZBK_ERROR_FAILED_TO_DECODE_H264;
    }

    if (o.ret != 0) {
        // The decoder is intact and just has no picture yet, so the call reports failure without a
        // flush. A candidate IDR still starts validation, since its picture may come out with a
        // later packet.
        if (o.ret == AVERROR(EAGAIN)) {
            if (candidate) {
                validatingRecovery_ = true;
                recoveryIdrFrame_ = m.frameNumber;
                av_log(
                    codec_.Context(), AV_LOG_INFO,
                    "H264 decoder recovery IDR frame %llu was accepted without output; continuing recovery "
                    "validation\n",
                    frameNumber);
            }
            return ZBK_ERROR_FAILED_TO_DECODE_H264;
        }
        // The decoder has taken the unit and can still use it as a reference, so losing this one
        // output picture needs no flush.
        if (o.stage == Stage::Transfer && o.accepted) {
            if (candidate) {
                validatingRecovery_ = true;
                recoveryIdrFrame_ = m.frameNumber;
            }
            av_log(codec_.Context(), AV_LOG_WARNING,
                   "H264 decoder frame transfer failed at frame %llu (ret=%d); decoder remains active\n",
                   frameNumber, o.ret);
            return ZBK_ERROR_FAILED_TO_DECODE_H264;
        }
        // The unit did not reach the decoder, so later frames could refer to a picture it lacks;
        // hence the flush.
        if (o.stage == Stage::Transfer) {
            av_log(
                codec_.Context(), AV_LOG_WARNING,
                "H264 decoder could not preserve queued output before accepting frame %llu (ret=%d); flushed "
                "and waiting for IDR frame\n",
                frameNumber, o.ret);
            Flush();
            return ZBK_ERROR_FAILED_TO_DECODE_H264;
        }
        const char* what = o.ret == AVERROR_EOF     ? "unexpected EOF"
                           : (retried && candidate) ? "recovery retry failed"
                                                    : "hard failure";
        av_log(codec_.Context(), AV_LOG_WARNING,
               "H264 decoder %s at frame %llu (ret=%d); flushed and waiting for IDR frame\n", what,
               frameNumber, o.ret);
        Flush();
        return ZBK_ERROR_FAILED_TO_DECODE_H264;
    }

    const FrameMetadata& p = o.metadata;
    const char* suffix = retried ? " after decoder recreation" : "";
    // A bad first attempt was retried or returned above, so this is a retry that came out flagged
    // as well. Its picture is not delivered.
    if (candidate && badIdr) {
        av_log(codec_.Context(), AV_LOG_WARNING,
               "H264 decoder recovery IDR frame %llu decoded with error flags 0x%x%s; flushed and waiting "
               "for the "
               "next IDR frame\n",
               frameNumber, unsigned(o.flags), suffix);
        const int flags = o.flags;
        Flush();
        return (flags & kMissingReference) ? ZBK_WARNING_H264_DECODE_MISSING_REFERENCE
                                           : ZBK_ERROR_FAILED_TO_DECODE_H264;
    }
    if (candidate) {
        // A decoded IDR alone does not end recovery; a dependent picture has to come out clean
        // first.
        validatingRecovery_ = true;
        recoveryIdrFrame_ = m.frameNumber;
        if (o.found && p.frameNumber == m.frameNumber && p.frameType == 0) {
            recoveryIdrFrame_ = p.frameNumber;
            av_log(codec_.Context(), AV_LOG_INFO,
                   "H264 decoder recovery: IDR frame %llu decoded%s; validating following dependent frame\n",
                   frameNumber, suffix);
        } else {
            av_log(codec_.Context(), AV_LOG_INFO,
                   "H264 decoder recovery IDR packet %llu produced output frame %llu (frameType=%s, "
                   "metadataFound=%d); continuing recovery validation\n",
                   frameNumber, static_cast<unsigned long long>(p.frameNumber), FrameTypeName(p.frameType),
                   o.found ? 1 : 0);
        }
    } else if (dependentCheck && o.found && p.frameType != 0 && p.frameNumber > recoveryIdrFrame_ &&
               (o.flags & kBadPicture) == 0) {
        av_log(codec_.Context(), AV_LOG_INFO,
               "H264 decoder recovery succeeded at frame %llu after IDR frame %llu\n", frameNumber,
               static_cast<unsigned long long>(recoveryIdrFrame_));
        validatingRecovery_ = false;
        recoveryIdrFrame_ = 0;
    }

    if (Error delivered = Deliver(target, p, dst, pixelFormat); delivered != ZBK_OK) {
        return delivered;
    }
    // With the missing-reference warning the picture has still been delivered, so callers should
    // not read that code as having no image.
    return (o.flags & kMissingReference) ? ZBK_WARNING_H264_DECODE_MISSING_REFERENCE : ZBK_OK;
}

}  // namespace zembrak::CameraAPI
