/*
 * Receives several UDP datagrams with one recvmmsg, steering each slot's bytes through an iovec
 * list into head areas, caller spans and scratch. Scatter() and Plain() set that list up, and it
 * stays in force over later receives. Receive() or Fill() then records lengths, segment sizes and
 * truncation, from which the accessors work out where a segment lies. Aiming a slot anew also
 * resets the record of where its last datagram went, so that datagram has to be read first.
 */
#include "platform/DatagramBatch.h"

#include <netinet/in.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zembrak::platform {
namespace {

constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(int));
static_assert(kControlBytes <= sizeof(std::array<uint64_t, 4>));

}  // namespace

// The message headers keep raw pointers into senders_, iovecs_ and controls_, so these must not be
// resized later. A slot aimed at n segments needs 2n + 1 iovecs: 129 when coalesced, else 3. A
// maxDatagram below kMaxHead is raised to it, so that a full head always fits the room.
DatagramBatch::DatagramBatch(std::size_t messages, std::size_t maxDatagram, bool coalesced)
    : messages_(std::clamp<std::size_t>(messages, 1, kMaxMessages)),
      maxDatagram_(std::max<std::size_t>(maxDatagram, kMaxHead)),
      segmentsPerSlot_(coalesced ? kMaxSegments : 1),
      room_(coalesced ? std::max(maxDatagram_, kCoalescedRoom) : maxDatagram_),
      // Left uninitialised: a slot's scratch is touched only as far as datagrams reach into it.
      scratch_(new uint8_t[messages_ * room_]),
      heads_(messages_ * segmentsPerSlot_ * kMaxHead),
      placed_(messages_ * segmentsPerSlot_),
      starts_(messages_ * segmentsPerSlot_, 0),
      slots_(messages_),
      headers_(messages_),
      iovecs_(messages_ * (2 * segmentsPerSlot_ + 1)),
      senders_(messages_),
      controls_(coalesced ? messages_ : 0),
      lengths_(messages_, 0),
      segmentSizes_(messages_, 0),
      truncated_(messages_, 0),
      cut_(messages_, 0) {
    for (std::size_t i = 0; i < messages_; ++i) {
        msghdr& m = headers_[i].msg_hdr;
        m = msghdr{};
        m.msg_name = &senders_[i];
        m.msg_iov = Pieces(i);
        if (!controls_.empty()) {
            m.msg_control = controls_[i].data();
        }
        Plain(i);
    }
}

void DatagramBatch::Scatter(std::size_t i, std::size_t head, std::span<uint8_t> placed) {
    Scatter(i, head, std::span<const std::span<uint8_t>>(&placed, 1));
}

void DatagramBatch::Scatter(std::size_t i, std::size_t head, std::span<const std::span<uint8_t>> placed) {
    head = std::min(head, kMaxHead);
    iovec* pieces = Pieces(i);
    std::size_t at = 0;
    std::size_t aimed = 0;
    for (const auto& span : placed.first(std::min(placed.size(), segmentsPerSlot_))) {
        // A pair is taken only if at least one byte is left for the span after its head. With room
        // 1500, head 28 and a span of 4000, the span is cut to 1472 and the scratch piece gets 0
        // bytes.
        if (room_ - at <= head) {
            break;
        }
        const std::span<uint8_t> room = span.first(std::min(span.size(), room_ - at - head));
        starts_[i * segmentsPerSlot_ + aimed] = at;
        placed_[i * segmentsPerSlot_ + aimed] = room;
        pieces[2 * aimed] = {HeadArea(i, aimed), head};
        pieces[2 * aimed + 1] = {room.data(), room.size()};
        at += head + room.size();
        ++aimed;
    }
    if (aimed == 0) {
        Plain(i);
        return;
    }
    pieces[2 * aimed] = {Scratch(i), room_ - at};
    slots_[i] = Slot{head, aimed, at, false};
    headers_[i].msg_hdr.msg_iovlen = PieceCount(i);
    plainFrom_ = std::max(plainFrom_, i + 1);
}

// Slots from plainFrom_ on are plain already, so only those below that mark are reset. With the
// mark at 10 and `first` 4, slots 4 to 9 are reset and the mark drops to 4.
void DatagramBatch::PlainFrom(std::size_t first) {
    for (std::size_t i = first; i < plainFrom_; ++i) {
        Plain(i);
    }
    plainFrom_ = std::min(plainFrom_, first);
}

void DatagramBatch::Plain(std::size_t i) {
    slots_[i] = Slot{};
    Pieces(i)[0] = {Scratch(i), room_};
    headers_[i].msg_hdr.msg_iovlen = 1;
}

IOResult DatagramBatch::Receive(const Socket& socket, std::size_t count) {
    count = std::min(count, messages_);
    // Name, pieces and control area stay where the constructor, Scatter and Plain put them; only what the
    // last call gave back is reset.
    const std::size_t control = controls_.empty() ? 0 : kControlBytes;
    for (std::size_t i = 0; i < count; ++i) {
        msghdr& m = headers_[i].msg_hdr;
        m.msg_namelen = sizeof(sockaddr_in);
        m.msg_controllen = control;
        m.msg_flags = 0;
        headers_[i].msg_len = 0;
        // Left set from the last datagram, this would make Gather() return scratch without copying
        // in the new head and span bytes.
        slots_[i].gathered = false;
    }
    for (;;) {
        const int n =
            ::recvmmsg(socket.Fd(), headers_.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (n >= 0) {
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                const msghdr& m = headers_[i].msg_hdr;
                lengths_[i] = headers_[i].msg_len;
                TakeControl(i, m);
                cut_[i] = (m.msg_flags & MSG_TRUNC) != 0 ? 1 : 0;
                truncated_[i] = cut_[i] != 0 || SegmentSize(i) > maxDatagram_ ? 1 : 0;
                if (m.msg_namelen < sizeof(sockaddr_in)) {
                    senders_[i] = sockaddr_in{};
                }
            }
            return IOResult{IOStatus::Ok, static_cast<std::size_t>(n), {}};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return IOResult{IOStatus::Ok, 0, {}};
        }
        return IOResult{IOStatus::Error, 0, std::error_code(errno, std::system_category())};
    }
}

// Leaves 0 when no usable UDP_GRO message came, which SegmentSize() reads as one segment of the
// full length. The int is copied out with memcpy because CMSG_DATA need not be aligned for it.
void DatagramBatch::TakeControl(std::size_t i, const msghdr& message) {
    segmentSizes_[i] = 0;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            segmentSizes_[i] = size > 0 ? static_cast<std::size_t>(size) : 0;
        }
    }
}

// With maxDatagram 1500, 4000 bytes that came without a size count as one segment and are marked
// truncated. A size of 1400 turns them into segments of 1400, 1400 and 1200 and clears the mark,
// unless cut_ is set.
void DatagramBatch::SetSegmentSize(std::size_t i, std::size_t size) {
    if (TakesCoalesced() && size != 0 && size < lengths_[i]) {
        segmentSizes_[i] = size;
        truncated_[i] = cut_[i] != 0 || size > maxDatagram_ ? 1 : 0;
    }
}

void DatagramBatch::Fill(std::size_t i, std::span<const uint8_t> datagram, const SocketAddress& sender,
                         std::size_t segmentSize) {
    slots_[i].gathered = false;
    senders_[i] = sender.ToSockaddr();
    lengths_[i] = std::min(datagram.size(), room_);
    segmentSizes_[i] = TakesCoalesced() ? segmentSize : 0;
    cut_[i] = datagram.size() > room_ ? 1 : 0;
    truncated_[i] = cut_[i] != 0 || SegmentSize(i) > maxDatagram_ ? 1 : 0;
    std::size_t at = 0;
    const iovec* pieces = Pieces(i);
    for (std::size_t k = 0; k < PieceCount(i) && at < lengths_[i]; ++k) {
        const std::size_t n = std::min(pieces[k].iov_len, lengths_[i] - at);
        if (n > 0) {
            std::memcpy(pieces[k].iov_base, datagram.data() + at, n);
        }
        at += n;
    }
}

SocketAddress DatagramBatch::Sender(std::size_t i) const {
    return SocketAddress::FromSockaddr(senders_[i]);
}

std::span<const uint8_t> DatagramBatch::Gather(std::size_t i) {
    Slot& slot = slots_[i];
    const std::size_t length = lengths_[i];
    uint8_t* scratch = Scratch(i);
    if (slot.aimed == 0 || slot.gathered) {
        return std::span<const uint8_t>(scratch, length);
    }
    const std::size_t front = std::min(length, slot.front);
    // Scratch so far holds only the tail, at its start. It has to move up before the front is
    // copied in over it, and the two ranges may overlap, hence memmove. With 1300 bytes, a head of
    // 28 and a span of 1200, 72 bytes move to offset 1228.
    if (length > front) {
        std::memmove(scratch + front, scratch, length - front);
    }
    const iovec* pieces = Pieces(i);
    for (std::size_t k = 0, at = 0; k + 1 < PieceCount(i) && at < front; ++k) {
        const std::size_t n = std::min(pieces[k].iov_len, front - at);
        std::memcpy(scratch + at, pieces[k].iov_base, n);
        at += n;
    }
    slot.gathered = true;
    return std::span<const uint8_t>(scratch, length);
}

std::span<const uint8_t> DatagramBatch::Segment(std::size_t i, std::size_t j) {
    const std::size_t start = j * SegmentSize(i);
    const std::size_t end = SegmentEnd(i, j);
    if (start >= end) {
        return {};
    }
    const Slot& slot = slots_[i];
    if (slot.aimed == 0 || slot.gathered) {
        return std::span<const uint8_t>(Scratch(i) + start, end - start);
    }
    // Until the slot is gathered, scratch offset 0 is datagram offset `front`: with front 1228 and
    // segments of 1228, segment 1 is read at offset 0. Gathering moves these bytes, so spans
    // returned before it no longer show their segment.
    if (start >= slot.front) {
        return std::span<const uint8_t>(Scratch(i) + (start - slot.front), end - start);
    }
    return Gather(i).subspan(start, end - start);
}

}  // namespace zembrak::platform
