/*
 * Carries a node map's register and memory requests to the public Camera and reduces each returned
 * Error to its plain ErrorType. It keeps no state between calls, so connection checks and locking
 * are left to the camera.
 */
#include "ZembrakCameraAPI/internal/CameraRegisterAccess.h"

#include <limits>
#include <vector>

#include "ZembrakCameraAPI/Camera.h"

namespace zembrak::CameraAPI {

namespace {

ErrorType TypeOf(Error error) {
    return static_cast<ErrorType>(error.GetType());
}

}  // namespace

ErrorType CameraRegisterAccess::ReadRegister(uint32_t address, uint32_t& value) {
    unsigned int read = 0;
    const ErrorType result = TypeOf(camera_.ReadRegister(address, &read));
    // On failure the caller's value stays as it was.
    if (result == ZBK_OK) {
        value = read;
    }
    return result;
}

ErrorType CameraRegisterAccess::WriteRegister(uint32_t address, uint32_t value) {
    return TypeOf(camera_.WriteRegister(address, value));
}

ErrorType CameraRegisterAccess::ReadMemory(uint32_t address, std::span<uint8_t> buffer) {
    // The camera takes a 32-bit length. Without this check a buffer of 4294967300 bytes would be
    // narrowed to 4, and the short read could pass for a full one.
    if (buffer.size() > std::numeric_limits<unsigned int>::max()) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return TypeOf(camera_.ReadMemory(address, buffer.data(), static_cast<unsigned int>(buffer.size())));
}

ErrorType CameraRegisterAccess::WriteMemory(uint32_t address, std::span<const uint8_t> buffer) {
    if (buffer.size() > std::numeric_limits<unsigned int>::max()) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    // The camera's write takes a mutable pointer although it never writes through it.
    std::vector<uint8_t> bytes(buffer.begin(), buffer.end());
    return TypeOf(camera_.WriteMemory(address, bytes.data(), static_cast<unsigned int>(bytes.size())));
}

bool CameraRegisterAccess::Connected() {
    return camera_.IsConnected();
}

}  // namespace zembrak::CameraAPI
