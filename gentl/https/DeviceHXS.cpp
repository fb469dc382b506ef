/*
 * Gives DeviceHTTPS its HXS parts: opening with credentials calls CreatePort first and then
 * CreateStream with that same port, both aimed at the endpoints.
 */
#include "gentl/https/DeviceHXS.h"

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/DataStreamHXS.h"
#include "gentl/https/PortHXS.h"

namespace zembrak::GenTL {

DeviceHXS::DeviceHXS(const DeviceDiscoveryRecord& record)
    : DeviceHTTPS(record, "HXS", static_cast<int32_t>(TAG_DEVICE) + FAMILY_HXS) {}

DeviceHXS::~DeviceHXS() {
    // Closing here runs while the object is still a DeviceHXS; the base destructor's own Close
    // then finds open_ false and returns early.
    DeviceHTTPS::Close();
}

std::unique_ptr<Port> DeviceHXS::CreatePort(const Endpoints& endpoints) {
    auto port = std::make_unique<PortHXS>(record_);
    if (endpoints.httpsPort != 0) {
        port->Client().Transfer().SetPortOverride(endpoints.httpsPort);
    }
    if (endpoints.trust) {
        port->Client().Transfer().SetTrust(*endpoints.trust);
    }
    return port;
}

std::unique_ptr<DataStreamZBKSP> DeviceHXS::CreateStream(Port& port, const Endpoints& endpoints) {
    // The cast holds because the port passed in is the one CreatePort made.
    auto stream = std::make_unique<DataStreamHXS>(record_, static_cast<PortHXS*>(&port));
    AimStream(stream->Client(), endpoints);
    return stream;
}

}  // namespace zembrak::GenTL
