#include "platform/SocketAddress.h"

#include <arpa/inet.h>

#include <cstring>

namespace zembrak::platform {

std::optional<SocketAddress> SocketAddress::Parse(std::string_view dotted, uint16_t port) {
    // inet_pton needs a terminated string; anything longer than "255.255.255.255" is not an address.
    char text[INET_ADDRSTRLEN] = {};
    if (dotted.empty() || dotted.size() >= sizeof(text)) {
        return std::nullopt;
    }
    std::memcpy(text, dotted.data(), dotted.size());
    in_addr addr{};
    if (inet_pton(AF_INET, text, &addr) != 1) {
        return std::nullopt;
    }
    return SocketAddress(ntohl(addr.s_addr), port);
}

SocketAddress SocketAddress::FromSockaddr(const sockaddr_in& sa) {
    return SocketAddress(ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port));
}

sockaddr_in SocketAddress::ToSockaddr() const {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address_);
    sa.sin_port = htons(port_);
    return sa;
}

std::string SocketAddress::AddressText() const {
    return std::to_string((address_ >> 24) & 0xFF) + '.' + std::to_string((address_ >> 16) & 0xFF) + '.' +
           std::to_string((address_ >> 8) & 0xFF) + '.' + std::to_string(address_ & 0xFF);
}

std::string SocketAddress::ToString() const {
    return AddressText() + ':' + std::to_string(port_);
}

}  // namespace zembrak::platform
