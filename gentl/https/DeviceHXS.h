#pragma once

#include "gentl/https/DeviceHTTPS.h"

namespace zembrak::GenTL {

// An HXS camera: an HTTPS REST port with a public-key login (PortHXS) and a ZBKSP/1.0 stream
// (DataStreamHXS).
class DeviceHXS : public DeviceHTTPS {
public:
    explicit DeviceHXS(const DeviceDiscoveryRecord& record);
    ~DeviceHXS() override;

protected:
    std::unique_ptr<Port> CreatePort(const Endpoints& endpoints) override;
    std::unique_ptr<DataStreamZBKSP> CreateStream(Port& port, const Endpoints& endpoints) override;
};

}  // namespace zembrak::GenTL
