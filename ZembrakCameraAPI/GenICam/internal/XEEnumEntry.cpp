/*
 * Answers reads through the shared element lookup, whatever elementOnly the caller passes.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEEnumEntry.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XEEnumEntry::GetValue(std::string element, bool /*elementOnly*/) {
    return LookupElement(element, false);
}

}  // namespace zembrak::CameraAPI::GenICam
