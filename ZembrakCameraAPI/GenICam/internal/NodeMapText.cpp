/*
 * Runs a text getter and copies its result inside one outer hold on the node map's lock.
 */
#include "ZembrakCameraAPI/GenICam/internal/NodeMapText.h"

#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/internal/CameraInterface_impl.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/NodeMapLock.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// Null becomes nullopt, which keeps a missing text apart from an empty one.
std::optional<std::string> Copy(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace

std::optional<std::string> NodeMapText::Of(const ITypeBase& handle, const Getter& getter) {
    const auto hold = FeatureAccess::Lock(handle);
    // The returned copy is complete before hold is destroyed, so the pointer is not read unlocked.
    return Copy(getter());
}

std::optional<std::string> NodeMapText::Of(CameraInterface& nodeMap, const Getter& getter) {
    const NodeMapLock::Hold hold(&nodeMap.impl_->Lock(), NodeMapLock::Level::Lookup);
    return Copy(getter());
}

}  // namespace zembrak::CameraAPI::GenICam
