/*
 * Reads through the shared forwarding lookup under the Integer rule and writes through the shared
 * integer path.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEInteger.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XEInteger::GetValue(std::string element, bool elementOnly) {
    return ForwardingLookup(element, elementOnly, Forwarding::Integer);
}

void XEInteger::SetValue(Variant value) {
    WriteIntegerValue(std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
