#include "ZembrakCameraAPI/GenICam/IString.h"

#include <climits>
#include <cstdlib>

#include "ZembrakCameraAPI/GenICam/internal/FeatureAccess.h"
#include "ZembrakCameraAPI/GenICam/internal/FeatureHandleBasics.h"

namespace zembrak::CameraAPI::GenICam {

ZBK_FEATURE_HANDLE_BASICS(IString)

const char* IString::GetValue() {
    const auto hold = FeatureAccess::Lock(*this);
    const Variant value = FeatureAccess::ReadValue(*this, false);
    if (!value.IsString()) {
        FeatureAccess::ThrowReadFailed(*this);
    }
    ITypeBase_impl& record = FeatureAccess::Record(*this);
    record.stringValue = value.GetString();
    FeatureAccess::Cache(*this) = value;
    return record.stringValue.c_str();
}

const char* IString::GetCacheValue() {
    const auto hold = FeatureAccess::Lock(*this);
    return FeatureAccess::Record(*this).stringValue.c_str();
}

void IString::SetValue(const char* text) {
    const auto hold = FeatureAccess::Lock(*this);
    FeatureAccess::Bound(*this, false);
    // A null pointer is no text: writing the empty text in its place would clear the camera's value.
    if (text == nullptr) {
        FeatureAccess::Throw(ZBK_ERROR_INVALID_ARGUMENT);
    }
    FeatureAccess::Write(*this, Variant::FromString(text));
}

bool IString::HasMaxLength() {
    const auto hold = FeatureAccess::Lock(*this);
    return GetElement("Length") != nullptr;
}

int IString::GetMaxLength() {
    const auto hold = FeatureAccess::Lock(*this);
    const char* text = GetElement("Length");
    if (text == nullptr) {
        FeatureAccess::Throw(ZBK_ERROR_ELEMENT_NOT_FOUND);
    }
    // Leading decimal digits only, as atoi reads them, but without its
    // undefined behaviour on overflow.
    const long long length = std::strtoll(text, nullptr, 10);
    if (length > INT_MAX) {
        return INT_MAX;
    }
    if (length < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(length);
}

}  // namespace zembrak::CameraAPI::GenICam
