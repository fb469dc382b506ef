#pragma once

#include <cstdint>
#include <span>

#include "ZembrakCameraAPI/ErrorType.h"

namespace zembrak::CameraAPI::GenICam {

// The register and memory operations through which register nodes reach a
// device. The node map never caches below this seam: every read and write of a
// node is one call here. A camera is plugged in through a small adapter so its
// own exported class layout stays as it is.
class RegisterAccess {
public:
    virtual ~RegisterAccess() = default;

    // One 32-bit register, in the camera layer's byte order.
    virtual ErrorType ReadRegister(uint32_t address, uint32_t& value) = 0;
    virtual ErrorType WriteRegister(uint32_t address, uint32_t value) = 0;
    // One block of device memory; the span's size is the transfer length.
    virtual ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) = 0;
    virtual ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) = 0;
    // False once the device behind is gone for good (a disconnected camera):
    // values kept from earlier reads then no longer stand for the device.
    virtual bool Connected() { return true; }
};

}  // namespace zembrak::CameraAPI::GenICam
