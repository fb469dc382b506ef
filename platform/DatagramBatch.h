#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/IOResult.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// Up to kMaxMessages datagrams of one UDP socket per system call (recvmmsg).
//
// Each slot receives into pieces in order: a small head area of the slot's own, a span of the caller's
// (so that a datagram's payload can land straight in its final place) and the slot's scratch area for
// whatever follows. Together they always hold the slot's room, so only a longer datagram is cut, and a
// cut one is reported as truncated, never handed on short. A plain slot receives into its scratch area
// only.
//
// A batch made for coalesced datagrams (a socket with SetCoalescedReceive on) gives each slot 64 KiB of
// room, takes the segment size the kernel reports with each message, and lets a slot be aimed at several
// consecutive segments: head area and caller's span for each, in turn, then the scratch area. A datagram
// that came alone is one segment.
//
// The caller's spans are written only during Receive(); afterwards Gather() and Segment() copy out of
// them into the slot's scratch area, so that nothing needs to be read from the caller's memory later.
class DatagramBatch {
public:
    static constexpr std::size_t kMaxMessages = 64;
    static constexpr std::size_t kMaxHead = 32;
    // Segments a coalesced slot can be aimed at: as many as the kernel puts into one datagram.
    static constexpr std::size_t kMaxSegments = 64;
    // A coalesced slot's room: the largest UDP datagram.
    static constexpr std::size_t kCoalescedRoom = 65535;

    // Datagrams (or, with `coalesced`, segments) longer than maxDatagram are reported truncated.
    // Throws std::bad_alloc when the scratch areas (messages x room) cannot be had.
    DatagramBatch(std::size_t messages, std::size_t maxDatagram, bool coalesced = false);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    std::size_t Capacity() const { return messages_; }
    std::size_t MaxDatagram() const { return maxDatagram_; }
    bool TakesCoalesced() const { return segmentsPerSlot_ > 1; }
    // Bytes one slot receives at most.
    std::size_t Room() const { return room_; }
    // How many segments one slot can be aimed at.
    std::size_t SegmentsPerSlot() const { return segmentsPerSlot_; }

    // Slot i receives `head` bytes (at most kMaxHead) into its head area, then into `placed`, then into
    // its scratch area.
    void Scatter(std::size_t i, std::size_t head, std::span<uint8_t> placed);
    // Slot i receives, for each of `placed` in turn (at most SegmentsPerSlot()), `head` bytes into a head
    // area of its own and then into that span; then into its scratch area.
    void Scatter(std::size_t i, std::size_t head, std::span<const std::span<uint8_t>> placed);
    // Slot i receives into its scratch area only.
    void Plain(std::size_t i);
    // So do slots `first` and after.
    void PlainFrom(std::size_t first);

    // Slot i holds segments of `size`, the last one possibly shorter, although it came without a segment
    // size: a socket that has stopped coalescing still holds what the kernel coalesced before, but no
    // longer says how. Only for a coalesced batch and a size shorter than the datagram; the slot is then
    // truncated only if it was cut or its segments are too long.
    void SetSegmentSize(std::size_t i, std::size_t size);

    // One recvmmsg into slots 0..count-1 without waiting: the number of messages received in `bytes`
    // (0 when none was waiting), or the error.
    IOResult Receive(const Socket& socket, std::size_t count);
    // Puts a datagram into slot i as Receive would: spread over the slot's pieces, cut and marked
    // truncated when longer than the room. With a segmentSize (coalesced batches only), it holds
    // segments of that size, the last one possibly shorter. For harnesses and tests without a socket.
    void Fill(std::size_t i, std::span<const uint8_t> datagram, const SocketAddress& sender,
              std::size_t segmentSize = 0);

    std::size_t Length(std::size_t i) const { return lengths_[i]; }
    // Cut by the room, or holding a segment longer than maxDatagram: to be dropped whole.
    bool Truncated(std::size_t i) const { return truncated_[i] != 0; }
    SocketAddress Sender(std::size_t i) const;
    // The size of slot i's segments, and how many it holds: Length and 1 (0 when empty) for a datagram
    // that came alone.
    std::size_t SegmentSize(std::size_t i) const {
        const std::size_t size = segmentSizes_[i];
        return size == 0 || size >= lengths_[i] ? lengths_[i] : size;
    }
    std::size_t Segments(std::size_t i) const {
        const std::size_t size = SegmentSize(i);
        return size == 0 ? 0 : (lengths_[i] + size - 1) / size;
    }

    // What slot i's head area for segment j received.
    std::span<const uint8_t> Head(std::size_t i, std::size_t j = 0) const {
        if (j >= slots_[i].aimed) {
            return {};
        }
        const std::size_t start = HeadStart(i, j);
        const std::size_t received = lengths_[i] > start ? lengths_[i] - start : 0;
        return std::span<const uint8_t>(HeadArea(i, j), std::min(slots_[i].head, received));
    }
    // What the caller's span j of slot i received of segment j.
    std::span<const uint8_t> Placed(std::size_t i, std::size_t j = 0) const {
        if (j >= slots_[i].aimed) {
            return {};
        }
        const std::size_t start = HeadStart(i, j) + slots_[i].head;
        const std::size_t end = SegmentEnd(i, j);
        const std::span<uint8_t> placed = PlacedArea(i, j);
        return std::span<const uint8_t>(placed.data(), end > start ? std::min(placed.size(), end - start) : 0);
    }
    bool PastPlaced(std::size_t i) const { return lengths_[i] > slots_[i].front; }
    // Segment j of slot i lies exactly on its head area j and within the caller's span j.
    bool Landed(std::size_t i, std::size_t j) const {
        if (j >= slots_[i].aimed) {
            return false;
        }
        const std::size_t start = HeadStart(i, j);
        const std::size_t end = SegmentEnd(i, j);
        return j * SegmentSize(i) == start && end > start + slots_[i].head &&
               end <= start + slots_[i].head + PlacedArea(i, j).size();
    }

    // Slot i's datagram in one piece in its scratch area (cut to the room when truncated).
    std::span<const uint8_t> Gather(std::size_t i);
    // Segment j of slot i in one piece, never in the caller's memory: where it landed in the scratch
    // area, else gathered with the whole slot.
    std::span<const uint8_t> Segment(std::size_t i, std::size_t j);

private:
    struct Slot {
        std::size_t head = 0;
        // Head/span pairs aimed at; 0 for a plain slot.
        std::size_t aimed = 0;
        // Datagram bytes the pieces before the scratch area hold.
        std::size_t front = 0;
        bool gathered = false;
    };

    uint8_t* Scratch(std::size_t i) { return scratch_.get() + i * room_; }
    const uint8_t* Scratch(std::size_t i) const { return scratch_.get() + i * room_; }
    uint8_t* HeadArea(std::size_t i, std::size_t j) {
        return heads_.data() + (i * segmentsPerSlot_ + j) * kMaxHead;
    }
    const uint8_t* HeadArea(std::size_t i, std::size_t j) const {
        return heads_.data() + (i * segmentsPerSlot_ + j) * kMaxHead;
    }
    iovec* Pieces(std::size_t i) { return iovecs_.data() + i * (2 * segmentsPerSlot_ + 1); }
    std::size_t PieceCount(std::size_t i) const { return slots_[i].aimed == 0 ? 1 : 2 * slots_[i].aimed + 1; }
    std::span<uint8_t> PlacedArea(std::size_t i, std::size_t j) const {
        return placed_[i * segmentsPerSlot_ + j];
    }
    // Where head area j of slot i starts in the datagram.
    std::size_t HeadStart(std::size_t i, std::size_t j) const { return starts_[i * segmentsPerSlot_ + j]; }
    std::size_t SegmentEnd(std::size_t i, std::size_t j) const {
        return std::min(lengths_[i], (j + 1) * SegmentSize(i));
    }
    void TakeControl(std::size_t i, const msghdr& message);

    std::size_t messages_;
    std::size_t maxDatagram_;
    std::size_t segmentsPerSlot_;
    std::size_t room_;
    // Slots from here on are plain.
    std::size_t plainFrom_ = 0;
    std::unique_ptr<uint8_t[]> scratch_;
    std::vector<uint8_t> heads_;
    std::vector<std::span<uint8_t>> placed_;
    std::vector<std::size_t> starts_;
    std::vector<Slot> slots_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> iovecs_;
    std::vector<sockaddr_in> senders_;
    // One control message (an int) per slot, aligned for cmsghdr.
    std::vector<std::array<uint64_t, 4>> controls_;
    std::vector<std::size_t> lengths_;
    std::vector<std::size_t> segmentSizes_;
    std::vector<uint8_t> truncated_;
    // Cut by the room (or the kernel): truncated whatever the segment size.
    std::vector<uint8_t> cut_;
};

}  // namespace zembrak::platform
