#pragma once

#include <ostream>
#include <string>

#include "Options.h"
#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Handle.h"

namespace zbk_camera {

// Throws std::runtime_error naming `what` and the library's text when `error` is not ZBK_OK.
void Check(zembrak::CameraAPI::Error error, const std::string& what);

// "GEV", "ZU3", "ZBK", "HXS", "JWD" ...
const char* FamilyName(zembrak::CameraAPI::InterfaceType type);

// Every camera the device manager finds, one line each.
void ListCameras(std::ostream& out);

// One connected camera, found as the selection says. Disconnects when it goes.
class CameraSession {
public:
    // Throws std::runtime_error when the camera cannot be found or connected.
    explicit CameraSession(const CameraSelection& selection);
    ~CameraSession();
    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    zembrak::CameraAPI::Camera& Camera() { return camera_; }
    // Vendor, model, serial number, family and address, as far as they are known.
    const std::string& Description() const { return description_; }

private:
    void Find(const CameraSelection& selection);
    void Describe();

    // Declared in this order so that the camera disconnects before the manager (which owns the
    // handle's interface) goes.
    zembrak::CameraAPI::DeviceManager manager_;
    zembrak::CameraAPI::Handle handle_;
    zembrak::CameraAPI::Camera camera_;
    std::string address_;
    std::string description_;
};

}  // namespace zbk_camera
