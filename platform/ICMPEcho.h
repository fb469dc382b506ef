#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace zembrak::platform {

// One ICMP echo exchange with an IPv4 host: does anything answer at that address?
//
// The unprivileged ping socket (SOCK_DGRAM/IPPROTO_ICMP) is tried first; where net.ipv4.ping_group_range
// does not admit the caller, a raw ICMP socket is used instead (root or CAP_NET_RAW).
class ICMPEcho {
public:
    static constexpr uint8_t kEchoRequest = 8;
    static constexpr uint8_t kEchoReply = 0;
    static constexpr std::size_t kHeaderSize = 8;

    // Opens the socket; `ec` is set when neither kind can be opened.
    explicit ICMPEcho(std::error_code& ec);

    // Sends one echo request carrying `payload` and waits at most `timeout` for the matching reply from
    // `target`. Unrelated ICMP traffic (other hosts, other identifiers, our own request) is skipped.
    bool Ping(const SocketAddress& target, std::span<const uint8_t> payload,
              std::chrono::milliseconds timeout);

    bool IsRaw() const { return raw_; }

    // The 16-bit one's-complement checksum of the Internet protocols.
    static uint16_t Checksum(std::span<const uint8_t> bytes);
    // The echo request datagram (ICMP header with checksum, then the payload).
    static std::vector<uint8_t> BuildRequest(uint16_t identifier, uint16_t sequence,
                                             std::span<const uint8_t> payload);

private:
    Socket socket_;
    bool raw_ = false;
    uint16_t identifier_ = 0;
    uint16_t sequence_ = 0;
};

}  // namespace zembrak::platform
