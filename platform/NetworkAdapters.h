#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zembrak::platform {

// What the system says about one network interface, gathered from getifaddrs and sysfs.
// IPv4 values are 32-bit words in network byte order (first octet in the lowest byte).
struct InterfaceFacts {
    std::string name;
    std::string alias;       // ifalias, empty when none is set
    std::string driver;      // kernel driver name, empty for virtual interfaces without one
    unsigned int flags = 0;  // IFF_* flags
    std::array<uint8_t, 32> hardwareAddress{};
    std::size_t hardwareAddressLength = 0;
    uint32_t mtu = 0;
    bool enslaved = false;                            // a bridge or bond port: it shares its master's MAC
    std::vector<std::pair<uint32_t, uint32_t>> ipv4;  // address, mask
};

// One line of /proc/net/route.
struct RouteEntry {
    std::string interfaceName;
    uint32_t destination = 0;
    uint32_t gateway = 0;
    uint32_t mask = 0;
    unsigned int flags = 0;
};

// Parses the text of /proc/net/route; malformed lines are skipped.
std::vector<RouteEntry> ParseRouteTable(std::string_view text);

// The system's interfaces in the order getifaddrs lists them; empty on failure.
std::vector<InterfaceFacts> ReadInterfaceFacts();

// The current routing table; empty when it cannot be read.
std::vector<RouteEntry> ReadRouteTable();

}  // namespace zembrak::platform
