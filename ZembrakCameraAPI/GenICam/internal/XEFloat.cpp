/*
 * Reads through the shared element lookup, ignoring elementOnly, and writes through the shared
 * floating-point path.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEFloat.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XEFloat::GetValue(std::string element, bool /*elementOnly*/) {
    return LookupElement(element, false);
}

void XEFloat::SetValue(Variant value) {
    WriteFloatValue(std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
