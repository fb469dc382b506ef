#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "gentl/core/BufferLease.h"

namespace zembrak::GenTL {

class DataStream;

// Cuts the bytes of the ZU3 bulk stream into units, copies each unit's payload into the buffer queued
// for its frame and delivers finished frames (and frames cut off by the next one, as incomplete).
// Units may continue in the next transfer. A unit whose header does not fit the expected geometry or
// unit size starts a resync at 1024-byte steps. Every row, the leading and trailing rows dropped from
// a frame included, is as long as the frame's pixel format makes it (packed 12-bit rows take 1.5
// bytes a pixel). The camera's bytes are untrusted: every copy is bounded by the frame's data size and
// the buffer, and a frame counts as filled only by the bytes of distinct units inside it, so a
// repeated unit never stands in for a lost one.
class ZU3FrameAssembler {
public:
    struct Geometry {
        uint32_t width = 0;   // W of the geometry word
        uint32_t height = 0;  // H of the geometry word
        uint32_t leadingRows = 0;
        uint32_t trailingRows = 0;
        uint32_t unitSize = 0;  // U, header included
    };
    static constexpr uint64_t kResyncStep = 1024;

    explicit ZU3FrameAssembler(DataStream& stream) : stream_(stream) {}

    // Start of a transfer thread: forgets every unit and gives up the frame being filled.
    void Reset(const Geometry& geometry);
    // End of a transfer thread: the frame being filled is not delivered, its buffer is free again and
    // no longer pinned (so that it can be flushed and revoked).
    void Abandon();
    void Feed(std::span<const uint8_t> transfer);
    bool Resyncing() const { return resync_; }
    // Resyncs started since the last Reset.
    uint64_t Resyncs() const { return resyncs_; }

private:
    bool ExpectedTag(uint32_t tag) const;
    // Places `bytes` (payload offset `offset` of unit `unit`; `startsUnit` for the part behind the
    // unit's header, the rest of a split unit follows without); false drops the rest of the transfer.
    bool Place(uint32_t unit, uint32_t tag, uint32_t frameId, uint64_t offset, std::span<const uint8_t> bytes,
               bool startsUnit);
    // Whether the unit starting now is the first of its index in the frame (only those count).
    bool FirstOfItsIndex(uint32_t unit);
    bool SetUp(uint32_t tag, uint32_t frameId);
    void DeliverComplete();
    void DeliverIncomplete();

    DataStream& stream_;
    Geometry geometry_;
    uint64_t unitPayload_ = 0;  // M
    bool resync_ = false;
    uint64_t resyncs_ = 0;
    // The unit that continues in the next transfer.
    bool split_ = false;
    uint32_t splitUnit_ = 0;
    uint32_t splitTag_ = 0;
    uint32_t splitFrame_ = 0;
    uint64_t splitOffset_ = 0;
    uint64_t splitRemaining_ = 0;
    BufferLease filling_;
    // Unit indices already seen in the frame being filled, and whether the unit in progress counts.
    std::vector<uint8_t> seenUnits_;
    bool unitCounts_ = false;
    // A frame refused or already delivered complete: its further units take no buffer.
    std::optional<uint32_t> passOverFrame_;
    std::optional<uint32_t> previousFormat_;
};

}  // namespace zembrak::GenTL
