/*
 * Moves floating-point numbers to and from a register by reinterpreting raw bits, with the
 * register's length choosing double or float. A read receives the length along with the raw bits,
 * while a write calls Locate first to learn it.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEFloatReg.h"

#include <bit>
#include <cstdint>

#include <limits>
#include "ZembrakCameraAPI/Exception.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEFloatReg::GetValue(std::string element, bool elementOnly) {
    if (!elementOnly && (element == "Min" || element == "Max")) {
        // The lowest double is -max; numeric_limits min() would be the smallest positive normal
        // number.
        const double max = std::numeric_limits<double>::max();
        return Variant::FromDouble(element == "Min" ? -max : max);
    }
    return DeclaredOrRead(element, elementOnly, [](uint64_t raw, const Place& place) -> Variant {
        if (place.length == 8) {
            return Variant::FromDouble(std::bit_cast<double>(raw));
        }
        if (place.length == 4) {
            // bit_cast needs equal sizes, hence the narrowing to 32 bits: raw 0x3F800000 gives
            // 1.0.
            return Variant::FromDouble(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw))));
        }
        // IEEE 754 numbers come in 4 and 8 bytes only.
        return {};
    });
}

void XEFloatReg::SetValue(Variant value) {
    // An integer value throws here, before the register is located.
    const double number = value.GetDouble();
    const std::optional<Place> place = Locate();
    if (place && place->length == 8) {
        WriteRaw(std::bit_cast<uint64_t>(number));
    } else if (!place || place->length == 4) {
        WriteRaw(std::bit_cast<uint32_t>(static_cast<float>(number)));
    } else {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
}

}  // namespace zembrak::CameraAPI::GenICam
