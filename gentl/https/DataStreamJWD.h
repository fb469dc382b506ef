#pragma once

#include "gentl/https/DataStreamZBKSP.h"

namespace zembrak::GenTL {

class PortJWD;

// The data stream of a JWD camera: starts only when the camera's TLS stream is enabled and it encodes
// JPEG or H.264 (modes 1, 2 and 4). Both registers lie where the port's model flag says. A camera in
// another mode is refused; one of the flagged model line is also told to restart its encoder.
class DataStreamJWD : public DataStreamZBKSP {
public:
    static constexpr uint32_t kEncoderRestartFirst = 0xB004;
    static constexpr uint32_t kEncoderRestartSecond = 0xB008;

    DataStreamJWD(const DeviceDiscoveryRecord& record, PortJWD* port);

protected:
    int32_t CheckBeforeConnect() override;
    int32_t CheckAfterConnect() override;

private:
    PortJWD* jwdPort_;
};

}  // namespace zembrak::GenTL
