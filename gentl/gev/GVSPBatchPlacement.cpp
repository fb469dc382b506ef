/*
 * Guesses where the next payload packets will belong in the open frame, points the receive slots
 * there, then sorts out what really arrived. A round is Aim, a receive that fills the batch, then
 * Dispatch with the number of filled slots; landing_, firstAimed_ and aimed_ carry the guess
 * across it. Dispatch needs two passes, because feeding a misplaced packet copies it into the
 * frame, perhaps onto bytes where another misplaced packet still lies.
 */
#include "gentl/gev/GVSPBatchPlacement.h"

#include <algorithm>

#include "gentl/gev/GVSPCodec.h"

namespace zembrak::GenTL {

void GVSPBatchPlacement::Aim(platform::DatagramBatch& batch, std::size_t slots, std::size_t packetsPerSlot) {
    landing_ = assembler_.NextLanding();
    slots = std::min(slots, batch.Capacity());
    std::size_t perSlot = std::min(packetsPerSlot, batch.SegmentsPerSlot());
    // Whole packets only: with 9000 bytes of room, an 8-byte header and a stride of 1000, 9000 /
    // 1008 aims the slot at 8 packets.
    if (landing_ && perSlot == 0) {
        perSlot = std::clamp<std::size_t>(batch.Room() / (landing_->headerSize + landing_->stride), 1,
                                          batch.SegmentsPerSlot());
    }
    perSlot = std::max<std::size_t>(perSlot, 1);
    std::array<std::span<uint8_t>, platform::DatagramBatch::kMaxSegments> places;
    uint64_t packet = landing_ ? landing_->firstPacketId : 0;
    firstAimed_.fill(0);
    aimed_.fill(0);
    for (std::size_t i = 0; i < slots; ++i) {
        std::size_t n = 0;
        if (landing_) {
            firstAimed_[i] = static_cast<uint32_t>(packet);
            for (; n < perSlot; ++n, ++packet) {
                const uint64_t offset = (packet - 1) * landing_->stride;
                // Once a packet falls past the frame or the memory, packet no longer advances, so
                // the later slots stop here too and receive plainly.
                if (offset >= landing_->frameBytes || offset >= landing_->memory.size()) {
                    break;
                }
                // The place is cut at the end of the memory: with 2500 bytes and a stride of 1000,
                // packet 3 gets 500.
                const auto room = static_cast<std::size_t>(
                    std::min<uint64_t>(landing_->stride, landing_->memory.size() - offset));
                places[n] = landing_->memory.subspan(static_cast<std::size_t>(offset), room);
            }
        }
        if (n > 0) {
            batch.Scatter(i, landing_->headerSize, std::span<const std::span<uint8_t>>(places.data(), n));
            aimed_[i] = static_cast<uint32_t>(n);
        } else {
            batch.Plain(i);
        }
    }
    batch.PlainFrom(slots);
}

bool GVSPBatchPlacement::InPlace(const platform::DatagramBatch& batch, std::size_t i, std::size_t j) const {
    // A non-zero aimed_ entry implies that landing_ is set, so the first test must stay ahead of
    // the dereference.
    if (j >= aimed_[i] || !batch.Landed(i, j) || batch.Head(i, j).size() != landing_->headerSize) {
        return false;
    }
    // Every segment but the last fills its packet's place whole, so the next one starts on its own.
    if (batch.Segments(i) > 1 && batch.SegmentSize(i) != landing_->headerSize + landing_->stride) {
        return false;
    }
    // The ID must match exactly: the third segment of a slot aimed from packet 5 has to be packet
    // 7.
    const auto header = GVSP::ParseHeader(batch.Head(i, j));
    return header && header->format == GVSP::FORMAT_PAYLOAD && header->dataOffset == landing_->headerSize &&
           header->blockId == landing_->blockId && header->packetId == firstAimed_[i] + j;
}

uint64_t GVSPBatchPlacement::Dispatch(platform::DatagramBatch& batch, std::size_t count) {
    count = std::min(count, batch.Capacity());
    for (std::size_t i = 0; i < count; ++i) {
        inPlace_[i].reset();
        if (batch.Truncated(i)) {
            continue;
        }
        const std::size_t segments = batch.Segments(i);
        if (segments > 1) {
            coalescedPackets_ += segments;
        }
        for (std::size_t j = 0; j < segments; ++j) {
            if (j < aimed_[i] && InPlace(batch, i, j)) {
                inPlace_[i].set(j);
            } else if (aimed_[i] != 0) {
                // Out of the buffer before any packet is placed there.
                (void)batch.Segment(i, j);
            }
        }
    }
    uint64_t dropped = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (batch.Truncated(i)) {
            // A truncated slot counts as at least one datagram, even if the batch reports no
            // segments for it.
            dropped += std::max<std::size_t>(batch.Segments(i), 1);
            continue;
        }
        const auto sender = batch.Sender(i);
        for (std::size_t j = 0, segments = batch.Segments(i); j < segments; ++j) {
            if (j < platform::DatagramBatch::kMaxSegments && inPlace_[i].test(j)) {
                assembler_.FeedPlaced(batch.Head(i, j), batch.Placed(i, j), sender);
            } else {
                assembler_.Feed(batch.Segment(i, j), sender);
            }
        }
    }
    // What the next Aim finds must not be taken for this batch's.
    landing_.reset();
    // Until the next Aim, zeros here send packets to Feed whole and keep InPlace off the empty
    // landing_.
    aimed_.fill(0);
    return dropped;
}

}  // namespace zembrak::GenTL
