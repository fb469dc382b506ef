/*
 * Carries a floating-point value through a 32-bit register as its bit pattern, so 1.0 corresponds
 * to the word 0x3F800000. Writes narrow the double to single precision first.
 */
#include "ZembrakCameraAPI/GenICam/XEFloatReg.h"

#include <bit>
#include <cstdint>

namespace zembrak::CameraAPI::GenICam {

Variant XEFloatReg::GetValue(std::string element, bool elementOnly) {
    Variant raw = ReadRegisterValue(element, elementOnly);
    // With elementOnly the value is a declared child, not register bits, so it must not be
    // reinterpreted.
    if (elementOnly || raw.IsEmpty()) {
        return raw;
    }
    // A FloatReg declared with 8 bytes is still read as one 32-bit single.
    const auto bits = static_cast<uint32_t>(static_cast<uint64_t>(raw.GetInt64()));
    return Variant::FromDouble(static_cast<double>(std::bit_cast<float>(bits)));
}

void XEFloatReg::SetValue(Variant value) {
    const auto single = static_cast<float>(value.GetDouble());
    WriteRegisterValue(Variant::FromInt64(static_cast<int64_t>(std::bit_cast<uint32_t>(single))));
}

}  // namespace zembrak::CameraAPI::GenICam
