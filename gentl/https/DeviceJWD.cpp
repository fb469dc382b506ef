/*
 * Supplies the JWD port and stream that DeviceHTTPS asks for when it opens with credentials, the
 * port first because the stream is built on it.
 */
#include "gentl/https/DeviceJWD.h"

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/DataStreamJWD.h"
#include "gentl/https/PortJWD.h"

namespace zembrak::GenTL {

DeviceJWD::DeviceJWD(const DeviceDiscoveryRecord& record)
    : DeviceHTTPS(record, "JWD", static_cast<int32_t>(TAG_DEVICE) + FAMILY_JWD) {}

DeviceJWD::~DeviceJWD() {
    DeviceHTTPS::Close();
}

std::unique_ptr<Port> DeviceJWD::CreatePort(const Endpoints& endpoints) {
    auto port = std::make_unique<PortJWD>(record_);
    // A zero port or an unset trust leaves the client's own setting in place.
    if (endpoints.httpsPort != 0) {
        port->Client().Transfer().SetPortOverride(endpoints.httpsPort);
    }
    if (endpoints.trust) {
        port->Client().Transfer().SetTrust(*endpoints.trust);
    }
    return port;
}

std::unique_ptr<DataStreamZBKSP> DeviceJWD::CreateStream(Port& port, const Endpoints& endpoints) {
    // The downcast relies on DeviceHTTPS passing the port that CreatePort returned.
    auto stream = std::make_unique<DataStreamJWD>(record_, static_cast<PortJWD*>(&port));
    AimStream(stream->Client(), endpoints);
    return stream;
}

}  // namespace zembrak::GenTL
