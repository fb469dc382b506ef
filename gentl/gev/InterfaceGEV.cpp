/*
 * Plugs the GigE Vision family into NetworkInterface, which does the discovery, register and
 * device list work; this class supplies the family's traits and builds the DeviceGEV objects that
 * the base code asks for through MakeDevice.
 */
#include "gentl/gev/InterfaceGEV.h"

#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL {
namespace {

// The GigE Vision interfaces come first in the interface list, one per usable adapter.
const InterfaceFactory::Registrar kRegisterGEV(
    {"GEV", InterfaceFamily::kPositionGEV, true,
     [](std::string_view typeText, const NetworkAdapterRecord* adapter) {
         // The explicit conversion makes the lambda return a pointer to Interface rather than
         // InterfaceGEV.
         return std::unique_ptr<Interface>(std::make_unique<InterfaceGEV>(typeText, adapter));
     }});

}  // namespace

InterfaceGEV::InterfaceGEV(std::string_view tlType, const NetworkAdapterRecord* adapter)
    : NetworkInterface(tlType, adapter,
                       {"GEV", static_cast<int32_t>(TAG_INTERFACE) + FAMILY_GEV, GVCP::kMarkerGigEVision,
                        GVCP::FORCEIP_CMD}) {}

InterfaceGEV::~InterfaceGEV() = default;

std::unique_ptr<DeviceGEV> InterfaceGEV::MakeDevice(const DeviceDiscoveryRecord& record) {
    return std::make_unique<DeviceGEV>(record);
}

}  // namespace zembrak::GenTL
