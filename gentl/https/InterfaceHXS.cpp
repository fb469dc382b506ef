/*
 * Makes the HXS interface available through InterfaceFactory and gives the shared HTTPS base its
 * family traits and its device class.
 */
#include "gentl/https/InterfaceHXS.h"

#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/DeviceHXS.h"

namespace zembrak::GenTL {
namespace {

// Constructed during static initialisation, before any code here asks for an interface; nothing
// refers to the object by name.
const InterfaceFactory::Registrar kRegisterHXS(
    {"HXS", InterfaceFamily::kPositionHXS, true,
     [](std::string_view typeText, const NetworkAdapterRecord* adapter) {
         // The explicit conversion makes the lambda's deduced return type the base pointer.
         return std::unique_ptr<Interface>(std::make_unique<InterfaceHXS>(typeText, adapter));
     }});

}  // namespace

InterfaceHXS::InterfaceHXS(std::string_view tlType, const NetworkAdapterRecord* adapter)
    : InterfaceHTTPS(tlType, adapter,
                     {"HXS", static_cast<int32_t>(TAG_INTERFACE) + FAMILY_HXS, GVCP::kMarkerHXS,
                      GVCP::FORCEIP_CMD_NETWORK_FAMILY}) {}

InterfaceHXS::~InterfaceHXS() = default;

std::unique_ptr<DeviceGEV> InterfaceHXS::MakeDevice(const DeviceDiscoveryRecord& record) {
    return std::make_unique<DeviceHXS>(record);
}

}  // namespace zembrak::GenTL
