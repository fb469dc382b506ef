#include "ZembrakCameraAPI/GenICam/internal/XECommand.h"

#include <utility>

namespace zembrak::CameraAPI::GenICam {

Variant XECommand::GetValue(std::string element, bool elementOnly) {
    return ForwardingLookup(element, elementOnly, Forwarding::Command);
}

void XECommand::SetValue(Variant value) {
    // A literal command value is a constant: executing such a command reaches nothing.
    if (Child("Value") != nullptr) {
        return;
    }
    WriteReferenced(Child("pValue"), std::move(value));
}

}  // namespace zembrak::CameraAPI::GenICam
