#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "gentl/gev/NetworkInterface.h"

namespace zembrak::GenTL {

// What the HXS and JWD interfaces share: their cameras are opened only with a user ID and a password,
// and they take the network families' ForceIP command (0x0100).
class InterfaceHTTPS : public NetworkInterface {
public:
    InterfaceHTTPS(std::string_view tlType, const NetworkAdapterRecord* adapter, FamilyTraits traits);
    ~InterfaceHTTPS() override;

    // Builds a new device from the listed one and opens it with the credentials. The device is handed
    // out whatever the open answers; the entry point keeps it only on success.
    int32_t OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                      std::unique_ptr<Device>* device, const std::string& userId,
                                      const std::string& password) override;
    // GC_ERR_NOT_IMPLEMENTED; nothing is created.
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;
};

}  // namespace zembrak::GenTL
