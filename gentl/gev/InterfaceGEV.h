#pragma once

#include <memory>
#include <string_view>

#include "gentl/gev/NetworkInterface.h"

namespace zembrak::GenTL {

// The GigE Vision interface of one host adapter: lists the cameras whose discovery acknowledge carries
// the GigE Vision class marker (0) as DeviceGEV objects.
class InterfaceGEV : public NetworkInterface {
public:
    InterfaceGEV(std::string_view tlType, const NetworkAdapterRecord* adapter);
    ~InterfaceGEV() override;

protected:
    std::unique_ptr<DeviceGEV> MakeDevice(const DeviceDiscoveryRecord& record) override;
};

}  // namespace zembrak::GenTL
