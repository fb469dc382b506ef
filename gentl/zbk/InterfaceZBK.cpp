/*
 * Adds the ZBK family to the transport layer: a static registrar hands the interface factory a
 * maker that builds one InterfaceZBK for an adapter record. The constructor gives the
 * NetworkInterface base the marker and command it works with, and MakeDevice turns a discovery
 * record into a DeviceZBK. Writes and credentialed opens pass through to the base class after a
 * small check or after dropping the login.
 */
#include "gentl/zbk/InterfaceZBK.h"

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/DeviceZBK.h"

namespace zembrak::GenTL {
namespace {

// The ZBK interfaces come last in the interface list, one per usable adapter.
const InterfaceFactory::Registrar kRegisterZBK(
    {"ZBK", InterfaceFamily::kPositionZBK, true,
     [](std::string_view typeText, const NetworkAdapterRecord* adapter) {
         return std::unique_ptr<Interface>(std::make_unique<InterfaceZBK>(typeText, adapter));
     }});

}  // namespace

InterfaceZBK::InterfaceZBK(std::string_view tlType, const NetworkAdapterRecord* adapter)
    : NetworkInterface(
          tlType, adapter,
          {"ZBK", static_cast<int32_t>(TAG_INTERFACE) + FAMILY_ZBK, GVCP::kMarkerZBK, GVCP::FORCEIP_CMD}) {}

InterfaceZBK::~InterfaceZBK() = default;

int32_t InterfaceZBK::Write(uint64_t address, const void* buffer, uint64_t* size) {
    // Clearing the low two bits lets a write at base + 2 still count as a ForceIP request.
    if ((address & ~uint64_t{3}) == IFREG_GEV_DEVICE_FORCE_IP && (!adapter_ || adapter_->addresses.empty())) {
        return GC_ERR_ERROR;
    }
    return NetworkInterface::Write(address, buffer, size);
}

int32_t InterfaceZBK::OpenDeviceWithCredentials(const char* deviceId, uint32_t accessFlags,
                                                std::unique_ptr<Device>* device, const std::string&,
                                                const std::string&) {
    return OpenDevice(deviceId, accessFlags, device);
}

std::unique_ptr<DeviceGEV> InterfaceZBK::MakeDevice(const DeviceDiscoveryRecord& record) {
    return std::make_unique<DeviceZBK>(record);
}

}  // namespace zembrak::GenTL
