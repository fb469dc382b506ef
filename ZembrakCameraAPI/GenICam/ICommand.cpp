#include "ZembrakCameraAPI/GenICam/ICommand.h"

#include "ZembrakCameraAPI/GenICam/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(ICommand)

void ICommand::Execute() {
    Variant value = FeatureAccess::ElementValue(*this, "CommandValue", false);
    FeatureAccess::Write(*this, std::move(value));
}

bool ICommand::IsDone() {
    FeatureAccess::Bound(*this, false);
    return true;
}

}  // namespace zembrak::CameraAPI::GenICam
