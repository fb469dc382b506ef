#include "ZembrakCameraAPI/GenICam/IFloat.h"

#include "ZembrakCameraAPI/GenICam/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IFloat)

double IFloat::GetValue() {
    const Variant value = FeatureAccess::NodeValue(*this, false);
    Variant& cache = FeatureAccess::Cache(*this);
    if (!value.IsEmpty()) {
        cache = value;
        return value.GetDouble();
    }
    if (cache.IsEmpty()) {
        FeatureAccess::ThrowReadFailed(*this);
    }
    return cache.GetDouble();
}

double IFloat::GetCacheValue() {
    return FeatureAccess::Cache(*this).GetDouble();
}

void IFloat::SetValue(double value) {
    const Variant min = FeatureAccess::ElementValue(*this, "Min", false);
    const Variant max = FeatureAccess::ElementValue(*this, "Max", false);
    if (!min.IsEmpty() && min.GetDouble() > value) {
        value = min.GetDouble();
    }
    if (!max.IsEmpty() && max.GetDouble() < value) {
        value = max.GetDouble();
    }
    FeatureAccess::Write(*this, Variant::FromDouble(value));
    FeatureAccess::Cache(*this) = Variant::FromDouble(value);
}

bool IFloat::HasMin() {
    return FeatureAccess::HasElement(*this, "Min");
}
bool IFloat::HasMax() {
    return FeatureAccess::HasElement(*this, "Max");
}
bool IFloat::HasInc() {
    return FeatureAccess::HasElement(*this, "Inc");
}

// An absent element reads as a failed access here, unlike the integer handle.
double IFloat::GetMin() {
    return FeatureAccess::ElementValue(*this, "Min", false).GetDouble();
}
double IFloat::GetMax() {
    return FeatureAccess::ElementValue(*this, "Max", false).GetDouble();
}
double IFloat::GetInc() {
    return FeatureAccess::ElementValue(*this, "Inc", false).GetDouble();
}

IncMode IFloat::GetIncMode() {
    return FeatureAccess::LinearIncrement(*this);
}

FloatRepresentation IFloat::GetRepresentation() {
    const Variant value = FeatureAccess::ElementValue(*this, "Representation", false);
    return value.IsInt64() ? static_cast<FloatRepresentation>(static_cast<int32_t>(value.GetInt64()))
                           : FR_Linear;
}

const char* IFloat::GetUnit() {
    return FeatureAccess::Unit(*this);
}
int IFloat::GetNumberOfValidValues() {
    return 0;
}
double IFloat::GetValidValue(int) {
    return 0.0;
}

}  // namespace zembrak::CameraAPI::GenICam
