/*
 * Reads the number behind one enumeration entry from its node, under the lock; a value that is not
 * an integer reads as 0.
 */
#include "ZembrakCameraAPI/GenICam/IEnumEntry.h"

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IEnumEntry)

int64_t IEnumEntry::GetValue() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::NodeValue(*this, true);
    return value.IsInt64() ? value.GetInt64() : 0;
}

}  // namespace zembrak::CameraAPI::GenICam
