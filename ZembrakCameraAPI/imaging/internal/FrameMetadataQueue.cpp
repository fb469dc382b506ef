/*
 * Pairs decoded pictures with the frame number, time stamp and type of the packet they came from.
 * Attach marks a packet before it is sent, PushAttached queues its record once the decoder has
 * taken it, and Match removes the record when a picture comes out, first by the mark and then by
 * time stamp. PushAttached uses the sequence number left by the latest Attach, so the two calls
 * must stay paired.
 */
#include "ZembrakCameraAPI/imaging/internal/FrameMetadataQueue.h"

#include <algorithm>
#include <cstring>

namespace zembrak::CameraAPI {

bool FrameMetadataQueue::Attach(AVCodecContext* context, AVPacket* packet, const FrameMetadata& m) {
    // The number is used up even if the packet is later refused, so two packets do not share one.
    attachedSequence_ = nextSequence_++;
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
    (void)context;
    AVBufferRef* opaque = av_buffer_alloc(sizeof(FrameMetadata));
    if (opaque == nullptr) {
        return false;
    }
    std::memcpy(opaque->data, &m, sizeof m);
    packet->opaque_ref = opaque;
#else
    (void)packet;
    (void)m;
    context->reordered_opaque = attachedSequence_;
#endif
    return true;
}

void FrameMetadataQueue::PushAttached(const FrameMetadata& m) {
    records_.push_back({m, attachedSequence_});
}

bool FrameMetadataQueue::TakeOwnRecord(const AVFrame* picture, FrameMetadata& slot) {
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
    if (picture->opaque_ref == nullptr || picture->opaque_ref->size != sizeof(FrameMetadata)) {
        return false;
    }
    std::memcpy(&slot, picture->opaque_ref->data, sizeof slot);
    // The picture brought its own copy; the queued twin goes so that a later picture cannot match
    // it.
    const auto same = std::find_if(records_.begin(), records_.end(), [&](const Entry& e) {
        return e.metadata.frameNumber == slot.frameNumber && e.metadata.timeStamp == slot.timeStamp &&
               e.metadata.frameType == slot.frameType;
    });
    if (same != records_.end()) {
        records_.erase(same);
    }
    return true;
#else
    const auto own = std::find_if(records_.begin(), records_.end(),
                                  [&](const Entry& e) { return e.sequence == picture->reordered_opaque; });
    if (own == records_.end()) {
        return false;
    }
    slot = own->metadata;
    records_.erase(own);
    return true;
#endif
}

bool FrameMetadataQueue::Match(const AVFrame* picture, FrameMetadata& slot, Policy policy) {
    if (TakeOwnRecord(picture, slot)) {
        return true;
    }
    if (records_.empty()) {
        return false;
    }
    const int64_t key = picture->pts != AV_NOPTS_VALUE ? picture->pts : picture->best_effort_timestamp;
    // Returns false although the slot is filled, because the oldest record is a guess.
    const auto takeOldest = [&] {
        slot = records_.front().metadata;
        records_.pop_front();
        return false;
    };
    if (key == AV_NOPTS_VALUE) {
        return takeOldest();
    }
    const auto sameTime = [&](const Entry& e) { return e.metadata.timeStamp == uint64_t(key); };
    const auto first = std::find_if(records_.begin(), records_.end(), sameTime);
    // With queued time stamps 40, 80, 80, key 40 is unique and key 80 is ambiguous.
    const bool unique =
        first != records_.end() && std::find_if(first + 1, records_.end(), sameTime) == records_.end();
    if (unique) {
        slot = first->metadata;
        records_.erase(first);
        return true;
    }
    if (policy == Policy::OldestOnAmbiguity) {
        return takeOldest();
    }
    return false;
}

}  // namespace zembrak::CameraAPI
