#include "ZembrakCameraAPI/GenICam/IInteger.h"

#include <string>

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IInteger)

int64_t IInteger::GetValue() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ReadValue(*this, true);
    if (!value.IsEmpty()) {
        Variant& cache = FeatureAccess::Cache(*this);
        cache = value;
        // An integer feature computed by a floating formula reads truncated.
        const int64_t number = value.AsInt64();
        cache = Variant::FromInt64(number);
        return number;
    }
    return FeatureAccess::Fallback(*this).AsInt64();
}

int64_t IInteger::GetCacheValue() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Cache(*this).GetInt64();
}

void IInteger::SetValue(int64_t value) {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant min = FeatureAccess::ElementValue(*this, "Min", false);
    const Variant max = FeatureAccess::ElementValue(*this, "Max", false);
    const Variant inc = FeatureAccess::ElementValue(*this, "Inc", false);
    if (!min.IsEmpty() && value < min.AsInt64()) {
        value = min.AsInt64();
    }
    bool atMax = false;
    if (!max.IsEmpty()) {
        atMax = value >= max.AsInt64();
        if (value > max.AsInt64()) {
            value = max.AsInt64();
        }
    }
    if (!inc.IsEmpty() && !atMax) {
        const int64_t step = inc.AsInt64();
        // A description may declare a zero or negative step; there is no grid
        // to round onto then, and the value is written as given.
        if (step > 0) {
            if (!min.IsEmpty()) {
                // value >= Min here, so the unsigned difference is exact even
                // where the signed one would overflow.
                const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(min.AsInt64());
                value =
                    static_cast<int64_t>(static_cast<uint64_t>(value) - offset % static_cast<uint64_t>(step));
            } else {
                value -= value % step;
            }
        }
    }
    if (FeatureAccess::Write(*this, Variant::FromInt64(value)) >= 0) {
        FeatureAccess::Cache(*this) = Variant::FromInt64(value);
    }
}

bool IInteger::HasMin() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Min");
}
bool IInteger::HasMax() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Max");
}
bool IInteger::HasInc() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::HasElement(*this, "Inc");
}

namespace {

// A limit of the feature (FeatureAccess::Limit); one the description states that cannot be had now (a
// register behind pMin fails) has failed with the access error on the way.
int64_t Limit(IInteger& feature, const std::string& element) {
    const auto hold = FeatureAccess::Lock(feature);
    const Variant value = FeatureAccess::Limit(feature, element);
    if (value.IsEmpty() || (element == "Inc" && !value.IsNumber())) {
        FeatureAccess::Throw(ZBK_ERROR_ELEMENT_NOT_FOUND);
    }
    return value.AsInt64();
}

}  // namespace

int64_t IInteger::GetMin() {
    return Limit(*this, "Min");
}

int64_t IInteger::GetMax() {
    return Limit(*this, "Max");
}

int64_t IInteger::GetInc() {
    return Limit(*this, "Inc");
}

IncMode IInteger::GetIncMode() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::LinearIncrement(*this);
}

IntRepresentation IInteger::GetRepresentation() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ElementValue(*this, "Representation", false);
    return value.IsInt64() ? static_cast<IntRepresentation>(static_cast<int32_t>(value.GetInt64()))
                           : IR_Linear;
}

const char* IInteger::GetUnit() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Unit(*this);
}
int IInteger::GetNumberOfValidValues() {
    return 0;
}
int64_t IInteger::GetValidValue(int) {
    return 0;
}

}  // namespace zembrak::CameraAPI::GenICam
