#pragma once

#include <array>
#include <cstdint>

#include "gentl/net/NetworkAdapterRecord.h"

namespace zembrak::GenTL {

// One discovery answer (the 248-byte GVCP discovery acknowledge payload, in wire order) with the
// adapter it arrived on.
struct DeviceDiscoveryRecord {
    static constexpr std::size_t kAcknowledgeSize = 248;

    std::array<uint8_t, kAcknowledgeSize> acknowledge{};
    NetworkAdapterRecord adapter;
    // Which adapter address to use: -1, or an index past the end, selects the first one.
    int32_t adapterAddressIndex = -1;

    // The record a module keeps of its own: a fresh adapter (MTU 1500, not up) that takes the
    // acknowledge, the index, the MAC, the names and both address lists of the given record.
    static DeviceDiscoveryRecord ForModule(const DeviceDiscoveryRecord& source);

    // The adapter address this record selects, or nullptr when the adapter has none.
    const NetworkAdapterRecord::AddressPair* SelectedAddress() const;
};

}  // namespace zembrak::GenTL
