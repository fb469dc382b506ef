#include "gentl/zu3/ZU3FrameAssembler.h"

#include <algorithm>

#include "gentl/core/DataStream.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

constexpr uint64_t kPayloadTypeImage = 1;
constexpr uint32_t kRepeatFormat = 15;

// Bytes of one row of a frame that has been set up (width and pixel format from its tag).
uint64_t RowBytes(const Buffer::Frame& frame) {
    return ZU3Unit::RowBytes(frame.width, static_cast<uint32_t>(frame.pixelFormat));
}

}  // namespace

void ZU3FrameAssembler::Reset(const Geometry& geometry) {
    geometry_ = geometry;
    const uint32_t u = geometry.unitSize & 0xFFFF;
    unitPayload_ = u > ZU3Unit::kHeaderSize ? u - ZU3Unit::kHeaderSize : 0;
    resync_ = false;
    resyncs_ = 0;
    split_ = false;
    Abandon();
    passOverFrame_.reset();
    previousFormat_.reset();
}

void ZU3FrameAssembler::Abandon() {
    if (filling_) {
        stream_.ReturnUnfilled(std::move(filling_));
    }
    split_ = false;
}

bool ZU3FrameAssembler::FirstOfItsIndex(uint32_t unit) {
    if (unit >= seenUnits_.size() || seenUnits_[unit] != 0) {
        return false;
    }
    seenUnits_[unit] = 1;
    return true;
}

bool ZU3FrameAssembler::ExpectedTag(uint32_t tag) const {
    return ZU3Unit::TagWidth(tag) == geometry_.width &&
           uint64_t{ZU3Unit::TagHeight(tag)} ==
               uint64_t{geometry_.height} + geometry_.leadingRows + geometry_.trailingRows;
}

void ZU3FrameAssembler::Feed(std::span<const uint8_t> transfer) {
    if (unitPayload_ == 0) {
        return;
    }
    const uint64_t n = transfer.size();
    uint64_t at = 0;
    if (resync_) {
        std::optional<uint64_t> found;
        for (uint64_t offset = 0; offset < n; offset += kResyncStep) {
            const auto tag = ZU3Unit::TagAt(transfer, offset);
            if (tag && ExpectedTag(*tag)) {
                found = offset;
            }
        }
        if (!found) {
            return;
        }
        at = *found;
        resync_ = false;
        split_ = false;
    }
    while (at < n) {
        const uint64_t left = n - at;
        if (split_) {
            const uint64_t take = std::min(splitRemaining_, left);
            const bool keep =
                Place(splitUnit_, splitTag_, splitFrame_, splitOffset_, transfer.subspan(at, take), false);
            at += take;
            splitOffset_ += take;
            splitRemaining_ -= take;
            split_ = splitRemaining_ > 0;
            if (!keep) {
                split_ = false;
                return;
            }
            continue;
        }
        const auto header = ZU3Unit::ParseHeader(transfer.subspan(at));
        // A header cut by the transfer end, a foreign geometry or a unit longer than the camera's unit
        // size: the stream is out of step.
        if (!header || !ExpectedTag(header->tag) || header->payloadLength > unitPayload_) {
            resync_ = true;
            ++resyncs_;
            return;
        }
        const uint64_t take = std::min<uint64_t>(header->payloadLength, left - ZU3Unit::kHeaderSize);
        at += ZU3Unit::kHeaderSize;
        if (take < header->payloadLength) {
            split_ = true;
            splitUnit_ = header->unitIndex;
            splitTag_ = header->tag;
            splitFrame_ = header->frameId;
            splitOffset_ = take;
            splitRemaining_ = header->payloadLength - take;
        }
        if (!Place(header->unitIndex, header->tag, header->frameId, 0, transfer.subspan(at, take), true)) {
            split_ = false;
            return;
        }
        at += take;
    }
}

bool ZU3FrameAssembler::Place(uint32_t unit, uint32_t tag, uint32_t frameId, uint64_t offset,
                              std::span<const uint8_t> bytes, bool startsUnit) {
    if (passOverFrame_ && *passOverFrame_ == frameId) {
        return true;
    }
    const bool same = filling_ && filling_->IsQueued() && filling_->FrameInfo().frameId == frameId;
    if (!same) {
        BufferLease next = stream_.AcquireBufferForBlock(frameId);
        if (!next) {
            return false;
        }
        if (filling_) {
            DeliverIncomplete();
        }
        filling_ = std::move(next);
    }
    Buffer::Frame& frame = filling_->FrameInfo();
    // A frame is set up once, by the first unit that reaches its buffer; a repeated unit 0 does not
    // start it over.
    const bool fresh = frame.dataSize == 0;
    if (fresh) {
        if (!SetUp(tag, frameId)) {
            // A frame that cannot be placed is reported once, empty and incomplete; its other units
            // are passed over instead of taking further buffers.
            frame.sizeFilled = bytes.size();
            passOverFrame_ = frameId;
            DeliverIncomplete();
            return true;
        }
        passOverFrame_.reset();
    }
    // The rest of a split unit can reach a buffer of its own (the one it began in was flushed): there it
    // is the unit's first appearance, with only part of its bytes.
    if (startsUnit || fresh) {
        unitCounts_ = FirstOfItsIndex(unit);
    }
    // Payload byte k of unit j belongs at j * M + k, less the leading rows dropped from the frame's top.
    const uint64_t skip = geometry_.leadingRows * RowBytes(frame);
    const uint64_t start = uint64_t{unit} * unitPayload_ + offset;
    uint64_t image = start;
    std::span<const uint8_t> part = bytes;
    if (image < skip) {
        const uint64_t dropped = std::min<uint64_t>(skip - image, part.size());
        part = part.subspan(dropped);
        image += dropped;
    }
    image -= std::min(image, skip);
    const uint64_t limit = std::min(frame.dataSize - std::min(frame.dataSize, skip), filling_->Size());
    if (!part.empty() && image < limit) {
        filling_.WriteAt(image, part.first(std::min<uint64_t>(part.size(), limit - image)));
    }
    if (unitCounts_) {
        // Only the unit's bytes inside the frame (leading rows included) fill it.
        const uint64_t end = std::min(start + bytes.size(), frame.dataSize);
        frame.sizeFilled += end - std::min(start, end);
    }
    if (frame.sizeFilled >= frame.dataSize) {
        DeliverComplete();
    }
    return true;
}

bool ZU3FrameAssembler::SetUp(uint32_t tag, uint32_t frameId) {
    Buffer::Frame& frame = filling_->FrameInfo();
    frame.sizeFilled = 0;
    frame.dataSize = 0;
    const uint32_t code = ZU3Unit::TagFormatCode(tag);
    std::optional<ZU3Unit::Format> format;
    if (code == kRepeatFormat) {
        if (previousFormat_) {
            format = ZU3Unit::FormatForCode(*previousFormat_);
        }
    } else {
        format = ZU3Unit::FormatForCode(code);
        previousFormat_ = format ? std::optional<uint32_t>(code) : std::nullopt;
    }
    const uint64_t width = ZU3Unit::TagWidth(tag);
    const uint64_t height = ZU3Unit::TagHeight(tag);
    // The camera sends whole rows of the format's bits per pixel, leading and trailing rows included.
    const uint64_t expected = format ? height * ZU3Unit::RowBytes(width, format->pixelFormat) : 0;
    if (!format || expected == 0 || expected > filling_->Size()) {
        return false;
    }
    frame.dataSize = expected;
    const uint64_t units = std::min<uint64_t>((expected + unitPayload_ - 1) / unitPayload_, 0x10000);
    seenUnits_.assign(static_cast<std::size_t>(units), 0);
    frame.pixelFormat = format->pixelFormat;
    frame.width = width;
    frame.height = height;
    frame.frameId = frameId;
    frame.payloadType = kPayloadTypeImage;
    frame.timestamp = static_cast<uint64_t>(platform::MonotonicMillis());
    filling_->SetAcquiring(true);
    return true;
}

void ZU3FrameAssembler::DeliverComplete() {
    Buffer::Frame& frame = filling_->FrameInfo();
    const uint64_t extraRows = uint64_t{geometry_.leadingRows} + geometry_.trailingRows;
    const uint64_t received = frame.sizeFilled;
    frame.height -= std::min(frame.height, extraRows);
    frame.dataSize -= std::min(frame.dataSize, extraRows * RowBytes(frame));
    // The bytes filled are those of the delivered image: the dropped rows are not in the buffer.
    frame.sizeFilled = frame.dataSize;
    StreamStatistics::FrameSample sample;
    sample.dataRateBytes = static_cast<uint32_t>(std::min<uint64_t>(received, UINT32_MAX));
    sample.setLatestImageSize = true;
    sample.latestImageSize = static_cast<uint32_t>(std::min<uint64_t>(frame.dataSize, UINT32_MAX));
    sample.countBlockId = true;
    sample.blockId = frame.frameId;
    stream_.Statistics().RecordFrame(sample);
    passOverFrame_ = static_cast<uint32_t>(frame.frameId);
    stream_.DeliverBuffer(std::move(filling_));
}

void ZU3FrameAssembler::DeliverIncomplete() {
    stream_.DeliverBuffer(std::move(filling_));
}

}  // namespace zembrak::GenTL
