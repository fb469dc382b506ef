/*
 * Reads use the base class's element lookup and writes its integer write; nothing is converted
 * here.
 */
#include "ZembrakCameraAPI/GenICam/XEBoolean.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XEBoolean::GetValue(std::string element, bool /*elementOnly*/) {
    return LookupElement(element, false);
}

void XEBoolean::SetValue(Variant value) {
    WriteIntegerValue(std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
