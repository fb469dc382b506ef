/*
 * Turns raw interface facts and the routing table into adapter records, keeping the order of the
 * interfaces. BuildAdapterRecords works only on its arguments, and EnumerateNetworkAdapters feeds
 * it the live system data. Each interface is fully converted first and filtered at the end,
 * because the loopback decision also depends on the addresses seen on the way.
 */
#include "gentl/net/AdapterEnumeration.h"

#include <net/if.h>
#include <net/route.h>

#include <algorithm>

namespace zembrak::GenTL {
namespace {

constexpr uint32_t kLoopbackAddress = 0x0100007F;  // 127.0.0.1 in network byte order

}  // namespace

std::vector<NetworkAdapterRecord> BuildAdapterRecords(const std::vector<platform::InterfaceFacts>& interfaces,
                                                      const std::vector<platform::RouteEntry>& routes) {
    std::vector<NetworkAdapterRecord> result;
    for (const platform::InterfaceFacts& facts : interfaces) {
        // IFF_UP is the administrative switch and IFF_RUNNING the operational state, so an enabled
        // port without a link is normally left out.
        const bool up = (facts.flags & IFF_UP) != 0 && (facts.flags & IFF_RUNNING) != 0;
        bool loopback = (facts.flags & IFF_LOOPBACK) != 0;
        NetworkAdapterRecord record;
        record.up = up;
        for (const auto& [address, mask] : facts.ipv4) {
            record.addresses.push_back({address, mask});
            loopback = loopback || address == kLoopbackAddress;
        }
        // Routes are matched by interface name. Two routes through the same gateway give one
        // entry, and routes without a gateway give none.
        for (const platform::RouteEntry& route : routes) {
            if (route.interfaceName == facts.name && (route.flags & RTF_GATEWAY) != 0 && route.gateway != 0 &&
                std::find(record.gateways.begin(), record.gateways.end(), route.gateway) ==
                    record.gateways.end()) {
                record.gateways.push_back(route.gateway);
            }
        }
        // A longer hardware address is cut to 6 bytes; a shorter one leaves the remaining bytes
        // zero.
        std::copy_n(facts.hardwareAddress.begin(), std::min<std::size_t>(facts.hardwareAddressLength, 6),
                    record.mac.begin());
        // An MTU of 0 keeps the record's default of 1500.
        if (facts.mtu != 0) {
            record.mtu = facts.mtu;
        }
        NetworkAdapterRecord::SetName(record.adapterName, facts.name);
        NetworkAdapterRecord::SetName(record.friendlyName, facts.alias.empty() ? facts.name : facts.alias);
        NetworkAdapterRecord::SetName(record.description, facts.driver.empty() ? facts.name : facts.driver);
        if (up && !loopback && !facts.enslaved) {
            result.push_back(std::move(record));
        }
    }
    return result;
}

std::vector<NetworkAdapterRecord> EnumerateNetworkAdapters() {
    return BuildAdapterRecords(platform::ReadInterfaceFacts(), platform::ReadRouteTable());
}

}  // namespace zembrak::GenTL
