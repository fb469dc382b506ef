/*
 * Holds the process-wide function that turns a camera into its description source.
 */
#include "ZembrakCameraAPI/GenICam/internal/CameraDescriptionSource.h"

#include <atomic>

namespace zembrak::CameraAPI::GenICam {
namespace {
std::atomic<CameraDescriptionResolver> g_resolver{nullptr};
}

void SetCameraDescriptionResolver(CameraDescriptionResolver resolver) {
    g_resolver.store(resolver);
}

std::unique_ptr<CameraDescriptionSource> ResolveCameraDescription(Camera* camera) {
    // One load serves both the null check and the call, so a change in between cannot slip in a
    // null.
    const CameraDescriptionResolver resolver = g_resolver.load();
    if (camera == nullptr || resolver == nullptr) {
        return nullptr;
    }
    return resolver(camera);
}

}  // namespace zembrak::CameraAPI::GenICam
