#pragma once

#include <memory>

#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI {
class Camera;
}

namespace zembrak::CameraAPI::GenICam {

// What a node map needs of a camera: its description text and the route of
// its register nodes. The camera layer supplies it through an adapter, so the
// camera's exported class layout stays untouched.
class CameraDescriptionSource {
public:
    virtual ~CameraDescriptionSource() = default;
    // The cached description text; null when the camera is not connected or has
    // none. Valid until the next call or the camera's disconnection.
    virtual const char* GetXML(bool reload) = 0;
    // Valid while the camera lives.
    virtual RegisterAccess* Registers() = 0;
};

// Makes the source of one camera; null when there is none for it.
using CameraDescriptionResolver = std::unique_ptr<CameraDescriptionSource> (*)(Camera* camera);

// Installed once by the camera layer; tests install their own.
void SetCameraDescriptionResolver(CameraDescriptionResolver resolver);
// Null camera, or no resolver installed: null.
std::unique_ptr<CameraDescriptionSource> ResolveCameraDescription(Camera* camera);

}  // namespace zembrak::CameraAPI::GenICam
