#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gentl/gev/NetworkInterface.h"

namespace zembrak::GenTL {

// The ZBK interface of one host adapter: lists the cameras whose discovery acknowledge carries the ZBK
// class marker as DeviceZBK objects, opens them without credentials and sends the GigE Vision ForceIP
// command for them.
class InterfaceZBK : public NetworkInterface {
public:
    InterfaceZBK(std::string_view tlType, const NetworkAdapterRecord* adapter);
    ~InterfaceZBK() override;

    // A ForceIP request on an adapter without an IPv4 address fails instead of being dropped unnoticed.
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    // The camera has no login; the credentials are dropped.
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;

protected:
    std::unique_ptr<DeviceGEV> MakeDevice(const DeviceDiscoveryRecord& record) override;
};

}  // namespace zembrak::GenTL
