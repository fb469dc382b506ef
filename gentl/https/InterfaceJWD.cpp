/*
 * Ties the JWD family to the common HTTPS interface code: a factory entry creates the interface,
 * the constructor hands over the family traits, and MakeDevice picks the device class.
 */
#include "gentl/https/InterfaceJWD.h"

#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/DeviceJWD.h"

namespace zembrak::GenTL {
namespace {

// The constructor of this namespace-scope object does the registering, so the variable is never
// used afterwards.
const InterfaceFactory::Registrar kRegisterJWD(
    {"JWD", InterfaceFamily::kPositionJWD, true,
     [](std::string_view typeText, const NetworkAdapterRecord* adapter) {
         // Without the conversion the lambda would return a pointer to the derived class.
         return std::unique_ptr<Interface>(std::make_unique<InterfaceJWD>(typeText, adapter));
     }});

}  // namespace

InterfaceJWD::InterfaceJWD(std::string_view tlType, const NetworkAdapterRecord* adapter)
    : InterfaceHTTPS(tlType, adapter,
                     {"JWD", static_cast<int32_t>(TAG_INTERFACE) + FAMILY_JWD, GVCP::kMarkerJWD,
                      GVCP::FORCEIP_CMD_NETWORK_FAMILY}) {}

InterfaceJWD::~InterfaceJWD() = default;

std::unique_ptr<DeviceGEV> InterfaceJWD::MakeDevice(const DeviceDiscoveryRecord& record) {
    return std::make_unique<DeviceJWD>(record);
}

}  // namespace zembrak::GenTL
