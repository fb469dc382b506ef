/*
 * Lets GenICam code read a camera's description through a resolver that is registered during
 * static initialization. Resolve wraps a Camera in a new source object, and GetXML copies the text
 * out of the camera's current implementation.
 */
#include "ZembrakCameraAPI/internal/CameraDescription.h"

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/internal/CameraImplSlot.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"

namespace zembrak::CameraAPI {
namespace {

// Installed when the library is loaded, before any application code can build a CameraInterface.
[[maybe_unused]] const bool kResolverInstalled = [] {
    GenICam::SetCameraDescriptionResolver(&CameraDescription::Resolve);
    return true;
}();

}  // namespace

const char* CameraDescription::GetXML(bool reload) {
    // Held until the return, so the implementation cannot be destroyed during ReadXML; text_
    // outlives it.
    const CameraImplSlot::Use use = camera_.slot_->Enter();
    if (!use || use->ReadXML(text_, reload) != ZBK_OK) {
        return nullptr;
    }
    return text_.c_str();
}

std::unique_ptr<GenICam::CameraDescriptionSource> CameraDescription::Resolve(Camera* camera) {
    if (camera == nullptr) {
        return nullptr;
    }
    return std::make_unique<CameraDescription>(*camera);
}

}  // namespace zembrak::CameraAPI
