/*
 * Translates between a boolean's 1 or 0 and the numbers declared as OnValue and OffValue, on reads
 * and on writes, unless the node has a literal Value child.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEBoolean.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

int64_t XEBoolean::Declared(const char* element, int64_t fallback) const {
    const Variant value = ParseChild(Child(element));
    return value.IsInt64() ? value.GetInt64() : fallback;
}

Variant XEBoolean::GetValue(std::string element, bool /*elementOnly*/) {
    Variant value = LookupElement(element, false);
    if (!element.empty() || Child("Value") != nullptr || !value.IsNumber()) {
        return value;
    }
    // With OnValue 5, a value of 5 reads as 1 and a value of 7 as 0.
    return Variant::FromInt64(value.AsInt64() == Declared("OnValue", 1) ? 1 : 0);
}

void XEBoolean::SetValue(Variant value) {
    if (Child("Value") == nullptr && value.IsNumber()) {
        // The number is truncated first, so 0.5 stores OffValue while 2 stores OnValue.
        value = Variant::FromInt64(value.AsInt64() != 0 ? Declared("OnValue", 1) : Declared("OffValue", 0));
    }
    WriteIntegerValue(std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
