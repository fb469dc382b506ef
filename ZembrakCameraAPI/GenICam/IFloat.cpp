/*
 * Reads, writes and describes a floating-point feature, with each access to it made under the
 * lock. GetValue and SetValue both leave a double in the cache, which is what GetCacheValue hands
 * out. SetValue fetches the limits anew on each call, so the clamping follows limits that change
 * at run time.
 */
#include "ZembrakCameraAPI/GenICam/IFloat.h"

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IFloat)

double IFloat::GetValue() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ReadValue(*this, false);
    if (!value.IsEmpty()) {
        Variant& cache = FeatureAccess::Cache(*this);
        cache = value;
        // A floating feature whose value comes from an integer node reads as a double.
        const double number = value.AsDouble();
        // Replaces the raw value stored just above, because GetCacheValue takes the cache as a
        // double: an integer 5 is kept as 5.0.
        cache = Variant::FromDouble(number);
        return number;
    }
    return FeatureAccess::Fallback(*this).AsDouble();
}

double IFloat::GetCacheValue() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Cache(*this).GetDouble();
}

void IFloat::SetValue(double value) {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant min = FeatureAccess::ElementValue(*this, "Min", false);
    const Variant max = FeatureAccess::ElementValue(*this, "Max", false);
    // Min is applied before Max, so Max wins if the two cross: with Min 10 and Max 5, a value of 7
    // becomes 10 and then 5. An empty limit leaves its side open, and a NaN fails both comparisons
    // and goes on unchanged.
    if (!min.IsEmpty() && min.AsDouble() > value) {
        value = min.AsDouble();
    }
    if (!max.IsEmpty() && max.AsDouble() < value) {
        value = max.AsDouble();
    }
    // The cache is set after the write, so a Write that throws skips the update.
    FeatureAccess::Write(*this, Variant::FromDouble(value));
    FeatureAccess::Cache(*this) = Variant::FromDouble(value);
}

bool IFloat::HasMin() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Min");
}
bool IFloat::HasMax() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Max");
}
bool IFloat::HasInc() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Inc");
}

// An absent element reads as a failed access here, unlike the integer handle.
double IFloat::GetMin() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Limit(*this, "Min").AsDouble();
}
double IFloat::GetMax() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Limit(*this, "Max").AsDouble();
}
double IFloat::GetInc() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Limit(*this, "Inc").AsDouble();
}

IncMode IFloat::GetIncMode() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::LinearIncrement(*this);
}

FloatRepresentation IFloat::GetRepresentation() {
    const auto hold = FeatureAccess::Lock(*this);
    // The number is cast as it stands, so it must follow the numbering of FloatRepresentation; a
    // value that is not an integer reads as FR_Linear.
    const Variant value = FeatureAccess::ElementValue(*this, "Representation", false);
    return value.IsInt64() ? static_cast<FloatRepresentation>(static_cast<int32_t>(value.GetInt64()))
                           : FR_Linear;
}

const char* IFloat::GetUnit() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Unit(*this);
}
int IFloat::GetNumberOfValidValues() {
    return 0;
}
double IFloat::GetValidValue(int) {
    return 0.0;
}

}  // namespace zembrak::CameraAPI::GenICam
