#include "platform/DatagramBatch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zembrak::platform {

DatagramBatch::DatagramBatch(std::size_t messages, std::size_t maxDatagram)
    : messages_(std::clamp<std::size_t>(messages, 1, kMaxMessages)),
      maxDatagram_(std::max<std::size_t>(maxDatagram, kMaxHead)),
      // Left uninitialised: a slot's scratch is touched only as far as datagrams reach into it.
      scratch_(new uint8_t[messages_ * maxDatagram_]),
      heads_(messages_),
      slots_(messages_),
      headers_(messages_),
      iovecs_(messages_),
      senders_(messages_),
      lengths_(messages_, 0),
      truncated_(messages_, 0) {
    for (std::size_t i = 0; i < messages_; ++i) {
        Plain(i);
    }
}

void DatagramBatch::Scatter(std::size_t i, std::size_t head, std::span<uint8_t> placed) {
    head = std::min(head, kMaxHead);
    placed = placed.first(std::min(placed.size(), maxDatagram_ - head));
    slots_[i] = Slot{head, placed, false};
    auto& iov = iovecs_[i];
    iov[0] = {heads_[i].data(), head};
    iov[1] = {placed.data(), placed.size()};
    iov[2] = {Scratch(i), maxDatagram_ - head - placed.size()};
}

void DatagramBatch::Plain(std::size_t i) {
    slots_[i] = Slot{};
    auto& iov = iovecs_[i];
    iov[0] = {Scratch(i), maxDatagram_};
    iov[1] = {nullptr, 0};
    iov[2] = {nullptr, 0};
}

IoResult DatagramBatch::Receive(const Socket& socket, std::size_t count) {
    count = std::min(count, messages_);
    for (std::size_t i = 0; i < count; ++i) {
        msghdr& m = headers_[i].msg_hdr;
        m = msghdr{};
        m.msg_name = &senders_[i];
        m.msg_namelen = sizeof(sockaddr_in);
        m.msg_iov = iovecs_[i].data();
        m.msg_iovlen = slots_[i].head == 0 && slots_[i].placed.empty() ? 1 : 3;
        headers_[i].msg_len = 0;
        slots_[i].gathered = false;
    }
    for (;;) {
        const int n =
            ::recvmmsg(socket.Fd(), headers_.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
        if (n >= 0) {
            for (int i = 0; i < n; ++i) {
                lengths_[i] = headers_[i].msg_len;
                truncated_[i] = (headers_[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? 1 : 0;
                if (headers_[i].msg_hdr.msg_namelen < sizeof(sockaddr_in)) {
                    senders_[i] = sockaddr_in{};
                }
            }
            return IoResult{IoStatus::Ok, static_cast<std::size_t>(n), {}};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return IoResult{IoStatus::Ok, 0, {}};
        }
        return IoResult{IoStatus::Error, 0, std::error_code(errno, std::system_category())};
    }
}

void DatagramBatch::Fill(std::size_t i, std::span<const uint8_t> datagram, const SocketAddress& sender) {
    slots_[i].gathered = false;
    senders_[i] = sender.ToSockaddr();
    lengths_[i] = datagram.size();
    truncated_[i] = datagram.size() > maxDatagram_ ? 1 : 0;
    std::size_t at = 0;
    const std::size_t pieces = slots_[i].head == 0 && slots_[i].placed.empty() ? 1 : 3;
    for (std::size_t k = 0; k < pieces && at < datagram.size(); ++k) {
        const iovec& piece = iovecs_[i][k];
        const std::size_t n = std::min(piece.iov_len, datagram.size() - at);
        if (n > 0) {
            std::memcpy(piece.iov_base, datagram.data() + at, n);
        }
        at += n;
    }
    if (truncated_[i] != 0) {
        lengths_[i] = maxDatagram_;
    }
}

SocketAddress DatagramBatch::Sender(std::size_t i) const {
    return SocketAddress::FromSockaddr(senders_[i]);
}

std::span<const uint8_t> DatagramBatch::Head(std::size_t i) const {
    return std::span<const uint8_t>(heads_[i].data(), std::min(slots_[i].head, lengths_[i]));
}

std::span<const uint8_t> DatagramBatch::Placed(std::size_t i) const {
    const Slot& slot = slots_[i];
    const std::size_t past = lengths_[i] > slot.head ? lengths_[i] - slot.head : 0;
    return std::span<const uint8_t>(slot.placed.data(), std::min(slot.placed.size(), past));
}

bool DatagramBatch::PastPlaced(std::size_t i) const {
    return lengths_[i] > slots_[i].head + slots_[i].placed.size();
}

std::span<const uint8_t> DatagramBatch::Gather(std::size_t i) {
    Slot& slot = slots_[i];
    const std::size_t length = std::min(lengths_[i], maxDatagram_);
    if ((slot.head == 0 && slot.placed.empty()) || slot.gathered) {
        return std::span<const uint8_t>(Scratch(i), length);
    }
    const std::span<const uint8_t> head = Head(i);
    const std::span<const uint8_t> placed = Placed(i);
    const std::size_t front = head.size() + placed.size();
    uint8_t* scratch = Scratch(i);
    if (length > front) {
        std::memmove(scratch + front, scratch, length - front);
    }
    if (!placed.empty()) {
        std::memcpy(scratch + head.size(), placed.data(), placed.size());
    }
    if (!head.empty()) {
        std::memcpy(scratch, head.data(), head.size());
    }
    slot.gathered = true;
    return std::span<const uint8_t>(scratch, length);
}

}  // namespace zembrak::platform
