#pragma once

#include "gentl/https/DataStreamZBKSP.h"

namespace zembrak::GenTL {

class PortHXS;

// The data stream of an HXS camera: starts only when the camera's TLS stream is enabled (0x17020 = 1).
class DataStreamHXS : public DataStreamZBKSP {
public:
    static constexpr uint32_t kStreamEnableRegister = 0x17020;

    DataStreamHXS(const DeviceDiscoveryRecord& record, PortHXS* port);

protected:
    int32_t CheckBeforeConnect() override;
};

}  // namespace zembrak::GenTL
