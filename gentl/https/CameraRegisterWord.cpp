#include "gentl/https/CameraRegisterWord.h"

#include <arpa/inet.h>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/Port.h"

namespace zembrak::GenTL {

int32_t ReadCameraWord(Port& port, uint32_t address, uint32_t& value) {
    uint32_t raw = 0;
    uint64_t size = sizeof raw;
    if (const int32_t rc = port.Read(address, &raw, &size); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    value = ntohl(raw);
    return GC_ERR_SUCCESS;
}

int32_t WriteCameraWord(Port& port, uint32_t address, uint32_t value) {
    uint64_t size = sizeof value;
    return port.Write(address, &value, &size);
}

}  // namespace zembrak::GenTL
