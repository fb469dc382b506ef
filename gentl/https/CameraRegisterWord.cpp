/*
 * Moves one 32-bit value through a Port, which uses a different byte order each way: bytes 00 00
 * 00 01 from a read load as 1, while a write passes the host's own bytes.
 */
#include "gentl/https/CameraRegisterWord.h"

#include <array>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/Port.h"
#include "platform/ByteOrder.h"

namespace zembrak::GenTL {

int32_t ReadCameraWord(Port& port, uint32_t address, uint32_t& value) {
    std::array<uint8_t, 4> raw{};
    uint64_t size = raw.size();
    if (const int32_t rc = port.Read(address, raw.data(), &size); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    value = platform::LoadBE32(raw);
    return GC_ERR_SUCCESS;
}

int32_t WriteCameraWord(Port& port, uint32_t address, uint32_t value) {
    uint64_t size = sizeof value;
    return port.Write(address, &value, &size);
}

}  // namespace zembrak::GenTL
