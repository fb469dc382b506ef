/*
 * Ties the shared ZBKSP stream to an HXS camera's port and refuses a start unless the stream
 * enable register reads 1.
 */
#include "gentl/https/DataStreamHXS.h"

#include "gentl/core/ModuleTypeTag.h"
#include "gentl/https/PortHXS.h"

namespace zembrak::GenTL {

DataStreamHXS::DataStreamHXS(const DeviceDiscoveryRecord& record, PortHXS* port)
    : DataStreamZBKSP(record, "HXS", static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_HXS, port) {}

int32_t DataStreamHXS::CheckBeforeConnect() {
    return CheckStreamEnabled(kStreamEnableRegister);
}

}  // namespace zembrak::GenTL
