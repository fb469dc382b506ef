#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/IoResult.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// Up to kMaxMessages datagrams of one UDP socket per system call (recvmmsg).
//
// Each slot receives into up to three pieces in order: a small head area of the slot's own, a span of
// the caller's (so that a datagram's payload can land straight in its final place) and the slot's
// scratch area for whatever follows. Together they always hold maxDatagram bytes, so only a longer
// datagram is cut, and a cut one is reported as truncated, never handed on short. A plain slot
// receives into its scratch area only.
//
// The caller's spans are written only during Receive(); afterwards Gather() copies a slot's pieces
// into its scratch area, so that nothing needs to be read from the caller's memory later.
class DatagramBatch {
public:
    static constexpr std::size_t kMaxMessages = 64;
    static constexpr std::size_t kMaxHead = 32;

    // Throws std::bad_alloc when the scratch areas (messages x maxDatagram bytes) cannot be had.
    DatagramBatch(std::size_t messages, std::size_t maxDatagram);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    std::size_t Capacity() const { return messages_; }
    std::size_t MaxDatagram() const { return maxDatagram_; }

    // Slot i receives `head` bytes (at most kMaxHead) into its head area, then into `placed`, then into
    // its scratch area.
    void Scatter(std::size_t i, std::size_t head, std::span<uint8_t> placed);
    // Slot i receives into its scratch area only.
    void Plain(std::size_t i);

    // One recvmmsg into slots 0..count-1 without waiting: the number of datagrams received in `bytes`
    // (0 when none was waiting), or the error.
    IoResult Receive(const Socket& socket, std::size_t count);
    // Puts a datagram into slot i as Receive would: spread over the slot's pieces, cut and marked
    // truncated when longer than maxDatagram. For harnesses and tests without a socket.
    void Fill(std::size_t i, std::span<const uint8_t> datagram, const SocketAddress& sender);

    std::size_t Length(std::size_t i) const { return lengths_[i]; }
    bool Truncated(std::size_t i) const { return truncated_[i]; }
    SocketAddress Sender(std::size_t i) const;
    // What slot i's head area received.
    std::span<const uint8_t> Head(std::size_t i) const;
    // What the caller's span of slot i received, and whether the datagram went on past it.
    std::span<const uint8_t> Placed(std::size_t i) const;
    bool PastPlaced(std::size_t i) const;
    // Slot i's datagram in one piece in its scratch area (cut to maxDatagram when truncated).
    std::span<const uint8_t> Gather(std::size_t i);

private:
    struct Slot {
        std::size_t head = 0;
        std::span<uint8_t> placed;
        bool gathered = false;
    };

    uint8_t* Scratch(std::size_t i) { return scratch_.get() + i * maxDatagram_; }

    std::size_t messages_;
    std::size_t maxDatagram_;
    std::unique_ptr<uint8_t[]> scratch_;
    std::vector<std::array<uint8_t, kMaxHead>> heads_;
    std::vector<Slot> slots_;
    std::vector<mmsghdr> headers_;
    std::vector<std::array<iovec, 3>> iovecs_;
    std::vector<sockaddr_in> senders_;
    std::vector<std::size_t> lengths_;
    std::vector<uint8_t> truncated_;
};

}  // namespace zembrak::platform
