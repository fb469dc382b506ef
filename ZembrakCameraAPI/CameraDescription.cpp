#include "ZembrakCameraAPI/CameraDescription.h"

#include "ZembrakCameraAPI/Camera.h"

namespace zembrak::CameraAPI {
namespace {

// Installed when the library is loaded, before any application code can build a CameraInterface.
[[maybe_unused]] const bool kResolverInstalled = [] {
    GenICam::SetCameraDescriptionResolver(&CameraDescription::Resolve);
    return true;
}();

}  // namespace

const char* CameraDescription::GetXML(bool reload) {
    return camera_.GetXML(reload);
}

std::unique_ptr<GenICam::CameraDescriptionSource> CameraDescription::Resolve(Camera* camera) {
    if (camera == nullptr) {
        return nullptr;
    }
    return std::make_unique<CameraDescription>(*camera);
}

}  // namespace zembrak::CameraAPI
