/*
 * Converts IPv4 endpoints between text, the kernel's sockaddr_in and a host-order address and
 * port. Resolve tries Parse first and asks the system resolver only when the text is no dotted
 * quad. Parse, FromSockaddr and ToSockaddr swap the byte order, so AddressText can shift the
 * stored value directly.
 */
#include "platform/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace zembrak::platform {
namespace {

// getaddrinfo() reports its own EAI_* codes, not errno values.
class ResolverCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "resolver"; }
    std::string message(int code) const override { return gai_strerror(code); }
};

// An error_code holds just a pointer to its category, and categories compare by address, so
// resolver errors must share this one long-lived object.
const ResolverCategory kResolverCategory;

}  // namespace

std::optional<SocketAddress> SocketAddress::Parse(std::string_view dotted, uint16_t port) {
    // inet_pton needs a terminated string; anything longer than "255.255.255.255" is not an address.
    char text[INET_ADDRSTRLEN] = {};
    if (dotted.empty() || dotted.size() >= sizeof(text) || dotted.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::memcpy(text, dotted.data(), dotted.size());
    in_addr addr{};
    if (inet_pton(AF_INET, text, &addr) != 1) {
        return std::nullopt;
    }
    return SocketAddress(ntohl(addr.s_addr), port);
}

std::optional<SocketAddress> SocketAddress::Resolve(const std::string& host, uint16_t port,
                                                    std::error_code& ec) {
    ec.clear();
    if (auto numeric = Parse(host, port)) {
        return numeric;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        // EAI_SYSTEM means the cause is in errno, so it is read before another call can change it.
        ec = rc == EAI_SYSTEM ? std::error_code(errno, std::system_category())
                              : std::error_code(rc, kResolverCategory);
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            // The lookup named no service, so the caller's port is put in here. The result is a
            // copy and outlives the list that `owner` frees.
            return FromSockaddr(*reinterpret_cast<const sockaddr_in*>(a->ai_addr)).WithPort(port);
        }
    }
    ec = std::error_code(EAI_NONAME, kResolverCategory);
    return std::nullopt;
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
