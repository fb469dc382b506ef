#pragma once

#include "gentl/https/DeviceHTTPS.h"

namespace zembrak::GenTL {

// A JWD camera: an HTTPS Digest port (PortJWD) and a ZBKSP/1.0 stream (DataStreamJWD).
class DeviceJWD : public DeviceHTTPS {
public:
    explicit DeviceJWD(const DeviceDiscoveryRecord& record);
    ~DeviceJWD() override;

protected:
    std::unique_ptr<Port> CreatePort(const Endpoints& endpoints) override;
    std::unique_ptr<DataStreamZBKSP> CreateStream(Port& port, const Endpoints& endpoints) override;
};

}  // namespace zembrak::GenTL
