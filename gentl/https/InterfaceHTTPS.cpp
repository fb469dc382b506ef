/*
 * Opens cameras that need a login: the ID is looked up among the listed devices, the record of the
 * match goes to the derived class's MakeDevice, and the new device opens itself with the
 * credentials. The listed object only supplies the record.
 */
#include "gentl/https/InterfaceHTTPS.h"

#include "gentl/core/GenTLErrorCode.h"

namespace zembrak::GenTL {

InterfaceHTTPS::InterfaceHTTPS(std::string_view tlType, const NetworkAdapterRecord* adapter,
                               FamilyTraits traits)
    : NetworkInterface(tlType, adapter, traits) {}

InterfaceHTTPS::~InterfaceHTTPS() = default;

int32_t InterfaceHTTPS::OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                                  std::unique_ptr<Device>* device, const std::string& userId,
                                                  const std::string& password) {
    if (deviceId == nullptr || device == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The cast is unchecked, so every device this interface lists must be a DeviceGEV.
    const auto* listed = static_cast<const DeviceGEV*>(FindListedDevice(deviceId));
    if (listed == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    *device = MakeDevice(listed->Record());
    return (*device)->OpenWithCredentials(accessFlags, userId, password);
}

int32_t InterfaceHTTPS::OpenDevice(const char*, uint32_t, std::unique_ptr<Device>*) {
    return NotImplemented();
}

}  // namespace zembrak::GenTL
