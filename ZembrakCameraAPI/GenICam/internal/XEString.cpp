/*
 * Answers reads through LookupElement, whatever elementOnly says, and passes written values on to
 * WriteStringValue.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEString.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XEString::GetValue(std::string element, bool /*elementOnly*/) {
    return LookupElement(element, false);
}

void XEString::SetValue(Variant value) {
    WriteStringValue(std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
