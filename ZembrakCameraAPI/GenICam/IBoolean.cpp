/*
 * Carries a boolean feature as an integer Variant: writes store 1 or 0, and reads take any
 * non-zero number as true.
 */
#include "ZembrakCameraAPI/GenICam/IBoolean.h"

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IBoolean)

bool IBoolean::GetValue() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ReadValue(*this, false);
    Variant& cache = FeatureAccess::Cache(*this);
    if (!value.IsEmpty()) {
        cache = value;
        return value.AsInt64() != 0;
    }
    // With an empty read the cache is the only source left, so a cache without an integer ends in
    // ThrowReadFailed rather than a made-up false.
    if (!cache.IsInt64()) {
        FeatureAccess::ThrowReadFailed(*this);
    }
    return FeatureAccess::Fallback(*this).GetInt64() != 0;
}

// Answers from the cache alone, with no ReadValue, so it can lag behind the feature.
bool IBoolean::GetCacheValue() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Cache(*this).GetInt64() != 0;
}

void IBoolean::SetValue(bool value) {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant number = Variant::FromInt64(value ? 1 : 0);
    // A read-only feature is refused before the cache takes the value.
    FeatureAccess::RequireWritable(*this);
    FeatureAccess::Cache(*this) = number;
    FeatureAccess::Write(*this, number);
}

}  // namespace zembrak::CameraAPI::GenICam
