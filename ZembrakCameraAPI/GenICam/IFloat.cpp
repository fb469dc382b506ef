#include "ZembrakCameraAPI/GenICam/IFloat.h"

#include "ZembrakCameraAPI/GenICam/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IFloat)

double IFloat::GetValue() {
    const Variant value = FeatureAccess::ReadValue(*this, false);
    if (!value.IsEmpty()) {
        Variant& cache = FeatureAccess::Cache(*this);
        cache = value;
        // A floating feature whose value comes from an integer node reads as a double.
        const double number = value.AsDouble();
        cache = Variant::FromDouble(number);
        return number;
    }
    return FeatureAccess::Fallback(*this).AsDouble();
}

double IFloat::GetCacheValue() {
    return FeatureAccess::Cache(*this).GetDouble();
}

void IFloat::SetValue(double value) {
    const Variant min = FeatureAccess::ElementValue(*this, "Min", false);
    const Variant max = FeatureAccess::ElementValue(*this, "Max", false);
    if (!min.IsEmpty() && min.AsDouble() > value) {
        value = min.AsDouble();
    }
    if (!max.IsEmpty() && max.AsDouble() < value) {
        value = max.AsDouble();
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
    return FeatureAccess::Limit(*this, "Min").AsDouble();
}
double IFloat::GetMax() {
    return FeatureAccess::Limit(*this, "Max").AsDouble();
}
double IFloat::GetInc() {
    return FeatureAccess::Limit(*this, "Inc").AsDouble();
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
