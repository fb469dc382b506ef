/*
 * Reads and writes a bit field inside a register. FieldOf combines the node with the register's
 * place; the resulting field extracts the value, sets the width for the limits and merges a write
 * into the current register content. A node with no field or bit is written as a whole register.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEMaskedIntReg.h"

#include <cstdint>

#include "ZembrakCameraAPI/Exception.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEMaskedIntReg::GetValue(std::string element, bool elementOnly) {
    const bool limit = element == "Min" || element == "Max" || element == "Inc";
    // Past this branch, element is either a limit name or empty, meaning the node's own value.
    if (elementOnly || (!element.empty() && !limit)) {
        return ReadRegisterValue(element, elementOnly);
    }
    if (limit) {
        const std::optional<Place> place = Locate();
        if (!place) {
            return {};
        }
        // With no field, the whole register counts as one: 2 bytes give a width of 16.
        const Field field = FieldOf(Node(), *place).value_or(Field{0, place->length * 8});
        return IntegerLimit(element, field.width, IsSigned());
    }
    uint64_t raw = 0;
    Place place;
    if (!ReadRaw(raw, &place)) {
        return {};
    }
    const Field field = FieldOf(Node(), place).value_or(Field{0, place.length * 8});
    return Variant::FromInt64(field.Read(raw, IsSigned()));
}

void XEMaskedIntReg::SetValue(Variant value) {
    if (!HasField(Node()) && !HasBit(Node())) {
        WriteRegisterValue(value);
        return;
    }
    // Converting first means an empty or text value throws before the register is read or written.
    const int64_t written = value.AsInt64();
    // Read-modify-write of the register's own length: the bits outside the field
    // keep what the register holds now.
    uint64_t raw = 0;
    Place place;
    if (!ReadRaw(raw, &place)) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    const Field field = *FieldOf(Node(), place);
    if (HasField(Node())) {
        raw = field.Write(raw, written);
    } else {
        // A single bit takes exactly 1 as set; any other value clears it.
        raw = field.Write(raw, written == 1 ? 1 : 0);
    }
    WriteRaw(raw);
}

}  // namespace zembrak::CameraAPI::GenICam
