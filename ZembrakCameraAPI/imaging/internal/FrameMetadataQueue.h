#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zembrak::CameraAPI {

// What each access unit carries through the decoder: 24 bytes, also the packet's opaque data.
struct FrameMetadata {
    uint64_t frameNumber = 0;
    uint64_t timeStamp = 0;
    int32_t frameType = 0;
    int32_t padding = 0;
};
static_assert(sizeof(FrameMetadata) == 24);

// The frame type as the decoders' log lines name it.
inline const char* FrameTypeName(int32_t frameType) {
    return frameType == 0 ? "I" : frameType == 1 ? "P" : "unknown";
}

// Records of packets sent whose picture has not come out yet, and the matching of pictures back to them.
//
// With FFmpeg 6 and later each packet carries its record as opaque data that the decoder copies to the
// picture. FFmpeg 5 has no such copy; there the packet's sequence number rides in the codec context's
// reordered_opaque, which the decoder stamps on the picture made from that packet, and the queued
// record with that number is the picture's own.
class FrameMetadataQueue {
public:
    static constexpr std::size_t kCapacity = 128;

    // How a picture without its own record is matched by time stamp.
    enum class Policy {
        // H.264: a unique time stamp wins; otherwise the oldest record is taken (not found).
        OldestOnAmbiguity,
        // H.265: a unique time stamp wins; an ambiguous or unknown one takes nothing.
        NothingOnAmbiguity,
    };

    // Sets up `packet` (and the context) to carry `m`; false when the opaque buffer cannot be allocated.
    bool Attach(AVCodecContext* context, AVPacket* packet, const FrameMetadata& m);
    // Appends the record of the packet last attached; the caller makes room first.
    void PushAttached(const FrameMetadata& m);

    bool Full() const { return records_.size() >= kCapacity; }
    bool Empty() const { return records_.empty(); }
    std::size_t Size() const { return records_.size(); }
    const FrameMetadata& Oldest() const { return records_.front().metadata; }
    void DropOldest() { records_.pop_front(); }
    void Clear() { records_.clear(); }

    // Matches `picture` into `slot` (pre-filled with a fallback); returns whether its own record was found.
    bool Match(const AVFrame* picture, FrameMetadata& slot, Policy policy);

private:
    struct Entry {
        FrameMetadata metadata;
        int64_t sequence;
    };
    bool TakeOwnRecord(const AVFrame* picture, FrameMetadata& slot);

    std::deque<Entry> records_;
    // Starts above 0, the context's default reordered_opaque, so an unstamped picture never matches.
    int64_t nextSequence_ = 1;
    int64_t attachedSequence_ = 0;
};

}  // namespace zembrak::CameraAPI
