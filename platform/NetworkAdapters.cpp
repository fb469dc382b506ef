/*
 * Collects the machine's network interfaces and its IPv4 routes from getifaddrs, /sys/class/net
 * and /proc/net/route. The interface pass first merges the getifaddrs entries into one record per
 * interface name, then uses those names to look up the sysfs details. The route pass reads the
 * whole file and hands its text to a parser that touches no system state. A sysfs value that
 * cannot be read leaves an empty string, zero or false in its record and does not fail the call.
 * Nothing is kept between calls.
 */
#include "platform/NetworkAdapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

namespace zembrak::platform {
namespace {

std::string ReadSysfsLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return {};
    }
    return line;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a symlink counts as present even when its target cannot
    // be resolved.
    return lstat(path.c_str(), &st) == 0;
}

std::string DriverName(const std::string& ifname) {
    char target[512];
    const std::string link = "/sys/class/net/" + ifname + "/device/driver";
    // readlink adds no terminating zero, so the returned length bounds the text below.
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0) {
        return {};
    }
    const std::string_view path(target, static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    // The link's last component is the name: a target ending in "/drivers/e1000e" gives "e1000e".
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

uint32_t ReadMTU(const std::string& ifname) {
    const std::string text = ReadSysfsLine("/sys/class/net/" + ifname + "/mtu");
    uint32_t mtu = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), mtu);
    (void)ptr;
    // An empty text or a number too large for 32 bits is an error here, so both give 0.
    return ec == std::errc() ? mtu : 0;
}

bool ParseHex32(std::string_view field, uint32_t& out) {
    // Eight hex digits fill 32 bits, so a longer field is refused before parsing. "00FFFFFF" gives
    // 0x00FFFFFF, which a little-endian machine holds in memory as 255.255.255.0.
    if (field.empty() || field.size() > 8) {
        return false;
    }
    const auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), out, 16);
    return ec == std::errc() && ptr == field.data() + field.size();
}

// Finds the record for a name or appends an empty one. The reference is good only until the next
// append, which may move the vector's elements.
InterfaceFacts& FactsFor(std::vector<InterfaceFacts>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const InterfaceFacts& f) { return f.name == name; });
    if (it != list.end()) {
        return *it;
    }
    InterfaceFacts facts;
    facts.name = name;
    list.push_back(std::move(facts));
    return list.back();
}

}  // namespace

std::vector<RouteEntry> ParseRouteTable(std::string_view text) {
    std::vector<RouteEntry> routes;
    std::istringstream in{std::string(text)};
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string iface, dest, gw, flags, refcnt, use, metric, mask;
        // The first eight columns are enough; whatever follows them is ignored, and a line with
        // fewer is skipped.
        if (!(fields >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) {
            continue;
        }
        RouteEntry r;
        r.interfaceName = iface;
        uint32_t f = 0;
        // The kernel prints the addresses as the in-memory word, so they are already in network order.
        if (!ParseHex32(dest, r.destination) || !ParseHex32(gw, r.gateway) || !ParseHex32(flags, f) ||
            !ParseHex32(mask, r.mask)) {
            continue;
        }
        r.flags = f;
        routes.push_back(std::move(r));
    }
    return routes;
}

std::vector<RouteEntry> ReadRouteTable() {
    std::ifstream in("/proc/net/route");
    if (!in) {
        return {};
    }
    std::stringstream buf;
    buf << in.rdbuf();
    return ParseRouteTable(buf.str());
}

std::vector<InterfaceFacts> ReadInterfaceFacts() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return {};
    }
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);

    std::vector<InterfaceFacts> result;
    // getifaddrs lists an interface once per address, so several entries may land in one record.
    for (const ifaddrs* ifa = raw; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr) {
            continue;
        }
        // An address carrying an alias label ("eth0:1") is reported under the label. No interface name can
        // contain ':', so the part before it names the interface the address belongs to.
        const std::string_view label(ifa->ifa_name);
        const std::string name(label.substr(0, label.find(':')));
        InterfaceFacts& facts = FactsFor(result, name);
        facts.flags = ifa->ifa_flags;
        if (ifa->ifa_addr == nullptr) {
            continue;
        }
        if (ifa->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
            // Bounded by the destination here and by sll_addr below: a reported length of 20
            // copies 8 bytes, and 8 is the length stored.
            const std::size_t n = std::min<std::size_t>(ll->sll_halen, facts.hardwareAddress.size());
            std::copy_n(ll->sll_addr, std::min<std::size_t>(n, sizeof(ll->sll_addr)),
                        facts.hardwareAddress.begin());
            facts.hardwareAddressLength = std::min<std::size_t>(n, sizeof(ll->sll_addr));
        } else if (ifa->ifa_addr->sa_family == AF_INET) {
            const auto* addr = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            uint32_t mask = 0;
            if (ifa->ifa_netmask != nullptr) {
                mask = reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr;
            }
            facts.ipv4.emplace_back(addr->sin_addr.s_addr, mask);
        }
    }
    for (InterfaceFacts& facts : result) {
        // Done after the merge, so sysfs is read once per interface, not once per address.
        const std::string base = "/sys/class/net/" + facts.name;
        facts.mtu = ReadMTU(facts.name);
        facts.alias = ReadSysfsLine(base + "/ifalias");
        facts.driver = DriverName(facts.name);
        facts.enslaved = PathExists(base + "/master");
    }
    return result;
}

}  // namespace zembrak::platform
