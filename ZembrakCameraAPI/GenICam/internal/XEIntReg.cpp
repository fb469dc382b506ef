/*
 * Derives an integer register's limits from its size and sign, and leaves other reads and writes
 * to the shared register code.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEIntReg.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEIntReg::GetValue(std::string element, bool elementOnly) {
    if (!elementOnly && (element == "Min" || element == "Max" || element == "Inc")) {
        const std::optional<Place> place = Locate();
        // IntegerLimit takes bits: 4 bytes give 32.
        return place ? IntegerLimit(element, place->length * 8, IsSigned()) : Variant();
    }
    return ReadRegisterValue(element, elementOnly);
}

void XEIntReg::SetValue(Variant value) {
    WriteRegisterValue(value);
}

}  // namespace zembrak::CameraAPI::GenICam
