#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/ErrorType.h"

namespace zembrak::CameraAPI {

// How transport-layer codes become the public error codes, per kind of operation.
class GenTLErrorMap {
public:
    // Register and memory access through a device's port.
    static ErrorType RegisterAccess(int32_t code);
    // Register and memory access through a ZBK camera's port, which also tells argument, size and
    // address faults apart.
    static ErrorType ZBKRegisterAccess(int32_t code);
    // Starting a data stream's acquisition.
    static ErrorType StreamStart(int32_t code);
    // Opening a device and its channels with the plain connect.
    static ErrorType DeviceOpen(int32_t code);
};

}  // namespace zembrak::CameraAPI
