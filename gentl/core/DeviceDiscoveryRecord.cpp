/*
 * Builds a module's own copy of a discovery record and picks the adapter address that a record
 * points to.
 */
#include "gentl/core/DeviceDiscoveryRecord.h"

namespace zembrak::GenTL {

// Adapter fields not assigned here keep their defaults, so a new field that modules need must be
// added to this list.
DeviceDiscoveryRecord DeviceDiscoveryRecord::ForModule(const DeviceDiscoveryRecord& source) {
    DeviceDiscoveryRecord own;
    own.acknowledge = source.acknowledge;
    own.adapterAddressIndex = source.adapterAddressIndex;
    own.adapter.mac = source.adapter.mac;
    own.adapter.adapterName = source.adapter.adapterName;
    own.adapter.friendlyName = source.adapter.friendlyName;
    own.adapter.description = source.adapter.description;
    own.adapter.addresses = source.adapter.addresses;
    own.adapter.gateways = source.adapter.gateways;
    return own;
}

// The pointer leads into this record's own list and must not outlive it.
const NetworkAdapterRecord::AddressPair* DeviceDiscoveryRecord::SelectedAddress() const {
    const auto& list = adapter.addresses;
    if (list.empty()) {
        return nullptr;
    }
    // With two addresses, index 1 gives the second, while -1 and 2 both give the first.
    if (adapterAddressIndex < 0 || static_cast<std::size_t>(adapterAddressIndex) >= list.size()) {
        return &list.front();
    }
    return &list[static_cast<std::size_t>(adapterAddressIndex)];
}

}  // namespace zembrak::GenTL
