#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ZembrakCameraAPI/NetworkAdapterInfo.h"

namespace zembrak::GenTL {
struct NetworkAdapterRecord;
}

namespace zembrak::CameraAPI {

class NetworkAdapterInfo_impl {
public:
    std::array<uint8_t, 6> mac{};
    std::vector<Subnet> subnets;
    std::vector<Gateway> gateways;
    uint32_t mtu = 0;
    std::array<char, 128> adapterName{};
    std::array<char, 128> friendlyName{};
    std::array<char, 128> description{};

    // Fills the body field by field from an adapter record (its up flag has no place here).
    void FillFrom(const GenTL::NetworkAdapterRecord& record);
};

}  // namespace zembrak::CameraAPI
