/*
 * Runs a command by fetching the feature's CommandValue element and writing it back to the
 * feature, both under one lock.
 */
#include "ZembrakCameraAPI/GenICam/ICommand.h"

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(ICommand)

void ICommand::Execute() {
    const auto hold = FeatureAccess::Lock(*this);
    Variant value = FeatureAccess::ElementValue(*this, "CommandValue", false);
    FeatureAccess::Write(*this, std::move(value));
}

bool ICommand::IsDone() {
    const auto hold = FeatureAccess::Lock(*this);
    // Called for its check of the handle alone; the returned node map is not used.
    FeatureAccess::Bound(*this, false);
    return true;
}

}  // namespace zembrak::CameraAPI::GenICam
