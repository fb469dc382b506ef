#pragma once

#include <string>

#include "ZembrakCameraAPI/internal/CameraRegisterAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraDescriptionSource.h"

namespace zembrak::CameraAPI {

class Camera;

// A camera's description text and register route as the node map sees them. The camera layer installs
// the resolver that makes these, so a CameraInterface built over a Camera reads through it.
class CameraDescription : public GenICam::CameraDescriptionSource {
public:
    explicit CameraDescription(Camera& camera) : camera_(camera), registers_(camera) {}

    // A copy of the camera's description, taken inside the implementation: another thread may reload or
    // disconnect the camera meanwhile. Valid until the next call on this object.
    const char* GetXML(bool reload) override;
    GenICam::RegisterAccess* Registers() override { return &registers_; }

    static std::unique_ptr<GenICam::CameraDescriptionSource> Resolve(Camera* camera);

private:
    Camera& camera_;
    CameraRegisterAccess registers_;
    std::string text_;
};

}  // namespace zembrak::CameraAPI
