/*
 * Sends an ICMP echo request and waits for the reply that belongs to it. The constructor settles
 * which kind of socket is used, and raw_ then decides how Ping() reads what arrives: with the IP
 * header stripped and the identifier compared, or as the kernel delivers it. Each Ping() takes the
 * next sequence number, so a late reply to the one before is not mistaken for its own.
 */
#include "platform/ICMPEcho.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "platform/ByteOrder.h"

namespace zembrak::platform {

ICMPEcho::ICMPEcho(std::error_code& ec) {
    ec.clear();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        raw_ = fd >= 0;
    }
    if (fd < 0) {
        ec = std::error_code(errno, std::system_category());
        return;
    }
    socket_ = Socket(fd);
    // A ping socket gets its identifier from the kernel; a raw socket has to tell its replies apart from
    // those of every other pinging process by an identifier of its own.
    std::random_device seed;
    identifier_ = static_cast<uint16_t>(seed());
}

// The bytes 08 00 00 00 12 34 00 01 sum to 0x1A35, which gives 0xE5CA. An odd last byte counts as
// the high half of a word, as if a zero followed it. Carries beyond 16 bits are added back in
// until none is left.
uint16_t ICMPEcho::Checksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += LoadBE16(bytes, i);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<uint32_t>(bytes.back()) << 8;
    }
    while ((sum >> 16) != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> ICMPEcho::BuildRequest(uint16_t identifier, uint16_t sequence,
                                            std::span<const uint8_t> payload) {
    std::vector<uint8_t> datagram(kHeaderSize + payload.size(), 0);
    datagram[0] = kEchoRequest;
    StoreBE16(datagram, 4, identifier);
    StoreBE16(datagram, 6, sequence);
    std::copy(payload.begin(), payload.end(), datagram.begin() + kHeaderSize);
    // Computed while the checksum field is still 0; a value already there would enter the sum.
    const uint16_t sum = Checksum(datagram);
    StoreBE16(datagram, 2, sum);
    return datagram;
}

bool ICMPEcho::Ping(const SocketAddress& target, std::span<const uint8_t> payload,
                    std::chrono::milliseconds timeout) {
    if (!socket_.IsOpen()) {
        return false;
    }
    const uint16_t sequence = ++sequence_;
    const auto request = BuildRequest(identifier_, sequence, payload);
    const SocketAddress destination(target.Address(), 0);
    if (!socket_.SendTo(request, destination).Ok()) {
        return false;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::array<uint8_t, 1500> buffer;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        SocketAddress from;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // Rounding down can give 0 with time still left, so at least 1 ms is asked for; the wait
        // may thus run past the deadline by up to 1 ms.
        const auto received = socket_.ReceiveFrom(buffer, from, std::max(left, std::chrono::milliseconds(1)));
        if (received.status == IOStatus::Timeout) {
            return false;
        }
        if (!received.Ok() || from.Address() != target.Address()) {
            continue;
        }
        std::span<const uint8_t> reply(buffer.data(), received.bytes);
        if (raw_) {
            // A raw socket delivers the IP header too; its length is in the first byte's low nibble.
            if (reply.empty()) {
                continue;
            }
            // A first byte of 0x45 gives 5 words, so 20 bytes, the shortest IPv4 header there is;
            // anything less is skipped.
            const std::size_t ipHeader = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
            if (ipHeader < 20 || reply.size() < ipHeader) {
                continue;
            }
            reply = reply.subspan(ipHeader);
        }
        if (reply.size() < kHeaderSize || reply[0] != kEchoReply) {
            continue;
        }
        // The kernel rewrites the identifier of a ping socket and matches replies to it by itself.
        if (raw_ && LoadBE16(reply, 4) != identifier_) {
            continue;
        }
        if (LoadBE16(reply, 6) == sequence) {
            return true;
        }
    }
    return false;
}

}  // namespace zembrak::platform
