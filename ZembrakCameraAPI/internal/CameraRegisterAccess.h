#pragma once

#include <limits>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI {

class Camera;

// Lets a node map reach a camera's registers without the camera deriving from the node map's seam: the
// camera's virtual operation order is binary interface and must stay as it is. `Target` is the public
// Camera (for the application's node maps) or a camera implementation (for the node map a Start or Stop
// builds on the implementation it already holds).
template <class Target>
class CameraRegisterAccessOf : public GenICam::RegisterAccess {
public:
    explicit CameraRegisterAccessOf(Target& target) : target_(target) {}

    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        unsigned int read = 0;
        const ErrorType result = TypeOf(target_.ReadRegister(address, &read));
        if (result == ZBK_OK) {
            value = read;
        }
        return result;
    }
    ErrorType WriteRegister(uint32_t address, uint32_t value) override {
        return TypeOf(target_.WriteRegister(address, value));
    }
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        if (buffer.size() > std::numeric_limits<unsigned int>::max()) {
            return ZBK_ERROR_INVALID_ARGUMENT;
        }
        return TypeOf(target_.ReadMemory(address, buffer.data(), static_cast<unsigned int>(buffer.size())));
    }
    ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) override {
        if (buffer.size() > std::numeric_limits<unsigned int>::max()) {
            return ZBK_ERROR_INVALID_ARGUMENT;
        }
        // The camera's write takes a mutable pointer although it never writes through it.
        std::vector<uint8_t> bytes(buffer.begin(), buffer.end());
        return TypeOf(target_.WriteMemory(address, bytes.data(), static_cast<unsigned int>(bytes.size())));
    }
    bool Connected() override { return target_.IsConnected(); }

private:
    static ErrorType TypeOf(Error error) { return static_cast<ErrorType>(error.GetType()); }

    Target& target_;
};

using CameraRegisterAccess = CameraRegisterAccessOf<Camera>;

}  // namespace zembrak::CameraAPI
