/*
 * Passes reads and writes straight to the base class's register access, without converting the
 * value.
 */
#include "ZembrakCameraAPI/GenICam/XEIntReg.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEIntReg::GetValue(std::string element, bool elementOnly) {
    return ReadRegisterValue(element, elementOnly);
}

void XEIntReg::SetValue(Variant value) {
    WriteRegisterValue(value);
}

}  // namespace zembrak::CameraAPI::GenICam
