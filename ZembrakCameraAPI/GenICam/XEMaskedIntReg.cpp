/*
 * Narrows a 32-bit register to a bit field or a single bit, using the base class for register
 * access and mask arithmetic. A node with neither LSB and MSB nor Bit acts as the whole register.
 */
#include "ZembrakCameraAPI/GenICam/XEMaskedIntReg.h"

#include <cstdint>

namespace zembrak::CameraAPI::GenICam {

namespace {
uint32_t Word(const Variant& value) {
    // Dropping the upper half undoes sign extension: a signed register read as -1 becomes
    // 0xFFFFFFFF again, so masks see the original bits.
    return static_cast<uint32_t>(static_cast<uint64_t>(value.GetInt64()));
}
}  // namespace

Variant XEMaskedIntReg::GetValue(std::string element, bool elementOnly) {
    Variant raw = ReadRegisterValue(element, elementOnly);
    if (elementOnly || raw.IsEmpty()) {
        return raw;
    }
    const uint32_t word = Word(raw);
    if (HasField(Node())) {
        return Variant::FromInt64(ReadField(word, BitNumber(Node(), "LSB"), BitNumber(Node(), "MSB")));
    }
    if (HasBit(Node())) {
        return Variant::FromInt64((word & BitMask(BitNumber(Node(), "Bit"))) != 0 ? 1 : 0);
    }
    return raw;
}

void XEMaskedIntReg::SetValue(Variant value) {
    // Read-modify-write: the bits outside the field keep what the register holds now.
    const Variant raw = ReadRegisterValue(std::string(), false);
    if (!HasField(Node()) && !HasBit(Node())) {
        WriteRegisterValue(value);
        return;
    }
    uint32_t word = 0;
    if (HasField(Node())) {
        const int64_t field = value.GetInt64();
        word = WriteField(Word(raw), BitNumber(Node(), "LSB"), BitNumber(Node(), "MSB"), field);
    }
    if (HasBit(Node())) {
        // Only the value 1 sets the bit; any other number clears it.
        const bool set = value.GetInt64() == 1;
        const uint32_t bit = BitMask(BitNumber(Node(), "Bit"));
        word = set ? (Word(raw) | bit) : (Word(raw) & ~bit);
    }
    WriteRegisterValue(Variant::FromInt64(word));
}

}  // namespace zembrak::CameraAPI::GenICam
