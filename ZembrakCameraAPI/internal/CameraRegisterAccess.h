#pragma once

#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI {

class Camera;

// Lets a node map reach a Camera's registers without Camera deriving from the node map's seam: the
// camera's virtual operation order is binary interface and must stay as it is.
class CameraRegisterAccess : public GenICam::RegisterAccess {
public:
    explicit CameraRegisterAccess(Camera& camera) : camera_(camera) {}

    ErrorType ReadRegister(uint32_t address, uint32_t& value) override;
    ErrorType WriteRegister(uint32_t address, uint32_t value) override;
    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override;
    ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) override;
    bool Connected() override;

private:
    Camera& camera_;
};

}  // namespace zembrak::CameraAPI
