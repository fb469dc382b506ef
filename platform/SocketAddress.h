#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zembrak::platform {

// An IPv4 address and UDP/TCP port, held in host byte order so that callers can do mask arithmetic
// without thinking about the wire order; conversion happens only at the system-call boundary.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(uint32_t address, uint16_t port) : address_(address), port_(port) {}

    // Dotted-quad text only (no host names, no short forms such as "10.1"); nullopt when malformed.
    static std::optional<SocketAddress> Parse(std::string_view dotted, uint16_t port = 0);
    // Dotted-quad text as Parse(), else an IPv4 host-name lookup (which may take as long as the system
    // resolver does). Lookup failures carry the resolver's own code and text (gai_strerror).
    static std::optional<SocketAddress> Resolve(const std::string& host, uint16_t port, std::error_code& ec);
    static SocketAddress Any(uint16_t port = 0) { return SocketAddress(INADDR_ANY, port); }
    static SocketAddress Loopback(uint16_t port = 0) { return SocketAddress(INADDR_LOOPBACK, port); }
    static SocketAddress LimitedBroadcast(uint16_t port) { return SocketAddress(INADDR_BROADCAST, port); }
    // The directed broadcast address of the subnet that `address` belongs to under `mask`.
    static SocketAddress SubnetBroadcast(uint32_t address, uint32_t mask, uint16_t port) {
        return SocketAddress((address & mask) | ~mask, port);
    }
    static SocketAddress FromSockaddr(const sockaddr_in& sa);

    uint32_t Address() const { return address_; }
    uint16_t Port() const { return port_; }
    SocketAddress WithPort(uint16_t port) const { return SocketAddress(address_, port); }

    sockaddr_in ToSockaddr() const;
    std::string AddressText() const;  // "a.b.c.d"
    std::string ToString() const;     // "a.b.c.d:port"

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

private:
    uint32_t address_ = 0;
    uint16_t port_ = 0;
};

}  // namespace zembrak::platform
