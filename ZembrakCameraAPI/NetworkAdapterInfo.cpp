/*
 * Fills and reads the hidden body behind NetworkAdapterInfo. FillFrom converts a transport-layer
 * adapter record into the body, and the getters then serve names, MAC address, subnets and
 * gateways from it. Each object has a body of its own, so copies are independent.
 */
#include "ZembrakCameraAPI/NetworkAdapterInfo.h"

#include <algorithm>

#include "ZembrakCameraAPI/internal/NetworkAdapterInfo_impl.h"
#include "gentl/net/NetworkAdapterRecord.h"

namespace zembrak::CameraAPI {

void NetworkAdapterInfo_impl::FillFrom(const GenTL::NetworkAdapterRecord& record) {
    mac = record.mac;
    // Filling a body again replaces its lists; without the clear, old subnets would stay ahead of
    // the new ones.
    subnets.clear();
    for (const auto& pair : record.addresses) {
        subnets.push_back(Subnet{pair.address, pair.mask});
    }
    gateways.clear();
    for (uint32_t gw : record.gateways) {
        gateways.push_back(Gateway{gw});
    }
    mtu = record.mtu;
    adapterName = record.adapterName;
    friendlyName = record.friendlyName;
    description = record.description;
    // Keep every name terminated whatever the record held.
    adapterName.back() = friendlyName.back() = description.back() = 0;
}

NetworkAdapterInfo::NetworkAdapterInfo() : body_(std::make_unique<NetworkAdapterInfo_impl>()) {}

// Dereferences the source without a null check: both constructors allocate a body, and with no
// move operations declared, std::move copies instead of emptying the source.
NetworkAdapterInfo::NetworkAdapterInfo(const NetworkAdapterInfo& other)
    : body_(std::make_unique<NetworkAdapterInfo_impl>(*other.body_)) {}

NetworkAdapterInfo::~NetworkAdapterInfo() = default;

NetworkAdapterInfo& NetworkAdapterInfo::operator=(const NetworkAdapterInfo& other) {
    if (this != &other) {
        *body_ = *other.body_;
    }
    return *this;
}

char* NetworkAdapterInfo::GetAdapterName() {
    return body_->adapterName.data();
}
char* NetworkAdapterInfo::GetFriendlyName() {
    return body_->friendlyName.data();
}
char* NetworkAdapterInfo::GetDescription() {
    return body_->description.data();
}

MACAddress NetworkAdapterInfo::GetMACAddress() {
    MACAddress m{};
    std::copy(body_->mac.begin(), body_->mac.end(), m.address);
    return m;
}

int NetworkAdapterInfo::GetNumberOfSubnets() {
    return static_cast<int>(body_->subnets.size());
}
int NetworkAdapterInfo::GetNumberOfGateways() {
    return static_cast<int>(body_->gateways.size());
}

Subnet NetworkAdapterInfo::GetSubnet(int index) {
    // With two subnets, 0 and 1 are valid while -1 and 2 give zeros. A stored zero entry looks the
    // same, so loop up to GetNumberOfSubnets.
    if (index < 0 || static_cast<std::size_t>(index) >= body_->subnets.size()) {
        return Subnet{0, 0};
    }
    return body_->subnets[static_cast<std::size_t>(index)];
}

Gateway NetworkAdapterInfo::GetGateway(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= body_->gateways.size()) {
        return Gateway{0};
    }
    return body_->gateways[static_cast<std::size_t>(index)];
}

}  // namespace zembrak::CameraAPI
