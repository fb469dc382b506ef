/*
 * Turns a register node's XML children into a place in camera memory, and the bytes found there
 * into numbers. Locate settles length, byte order and address; ReadRaw and WriteRaw each call it
 * afresh and convert between the register's bytes and one 64-bit number. Bit fields are cut from
 * that number through Field, whose shift counts from the least significant bit for either byte
 * order, because FieldFor has already translated the bit numbers. A failed camera read comes back
 * as false from ReadRaw, a failed write as an exception from WriteRaw.
 */
#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"

#include <tinyxml2.h>

#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/Interface.h"
#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"
#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"
#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// Shifting a 64-bit number by 64 is undefined in C++, so full width has its own branch. Ones(3) is
// 0b111 and Ones(0) is 0.
uint64_t Ones(uint32_t width) {
    return width >= 64 ? ~uint64_t{0} : ((uint64_t{1} << width) - 1u);
}

}  // namespace

uint64_t XERegisterType::Field::Mask() const {
    return width == 0 ? 0 : Ones(width) << shift;
}

int64_t XERegisterType::Field::Read(uint64_t raw, bool isSigned) const {
    // Width 0 has to leave before the sign test, where width - 1 would wrap to a huge shift count.
    if (width == 0) {
        return 0;
    }
    const uint64_t value = (raw >> shift) & Ones(width);
    // Sign extension copies the field's top bit upwards: at width 4, bits 1111 become -1 and 0111
    // stay 7. At 64 bits the cast alone gives the sign.
    if (isSigned && width < 64 && (value >> (width - 1)) != 0) {
        return static_cast<int64_t>(value | ~Ones(width));
    }
    return static_cast<int64_t>(value);
}

// Bits outside the field keep their value from raw, and bits of value beyond the width are
// dropped: 0x1FF written at shift 8, width 8 stores 0xFF00. An empty field has mask 0, so raw
// comes back unchanged.
uint64_t XERegisterType::Field::Write(uint64_t raw, int64_t value) const {
    const uint64_t mask = Mask();
    return (raw & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
}

XERegisterType::Field XERegisterType::FieldFor(int32_t lsb, int32_t msb, const Place& place) {
    const auto bits = static_cast<int32_t>(place.length * 8);
    if (lsb < 0 || msb < 0 || lsb >= bits || msb >= bits) {
        return {};
    }
    if (place.bigEndian) {
        // Counted from the register's most significant bit: MSB is the smaller number.
        if (lsb < msb) {
            return {};
        }
        // In a 4-byte register LSB 31 and MSB 24 give shift 0, width 8; bit 0 alone gives shift
        // 31, width 1.
        return {static_cast<uint32_t>(bits - 1 - lsb), static_cast<uint32_t>(lsb - msb + 1)};
    }
    if (msb < lsb) {
        return {};
    }
    // LSB 8 and MSB 15 give shift 8, width 8.
    return {static_cast<uint32_t>(lsb), static_cast<uint32_t>(msb - lsb + 1)};
}

XERegisterType::Field XERegisterType::BitFor(int32_t bit, const Place& place) {
    return FieldFor(bit, bit, place);
}

// LSB with MSB goes before Bit. The result can be present and still have width 0, when the numbers
// lie outside the register.
std::optional<XERegisterType::Field> XERegisterType::FieldOf(const tinyxml2::XMLElement* owner,
                                                             const Place& place) {
    if (HasField(owner)) {
        return FieldFor(BitNumber(owner, "LSB"), BitNumber(owner, "MSB"), place);
    }
    if (HasBit(owner)) {
        return BitFor(BitNumber(owner, "Bit"), place);
    }
    return std::nullopt;
}

int32_t XERegisterType::BitNumber(const tinyxml2::XMLElement* owner, const char* childName) {
    return ParseDecimalPrefix32(TextOf(owner != nullptr ? owner->FirstChildElement(childName) : nullptr));
}

bool XERegisterType::HasField(const tinyxml2::XMLElement* owner) {
    return owner != nullptr && owner->FirstChildElement("LSB") != nullptr &&
           owner->FirstChildElement("MSB") != nullptr;
}

bool XERegisterType::HasBit(const tinyxml2::XMLElement* owner) {
    return owner != nullptr && owner->FirstChildElement("Bit") != nullptr;
}

bool XERegisterType::IsSigned(const tinyxml2::XMLElement* owner) const {
    // With no Sign on either the owner or this node, the number is unsigned.
    const tinyxml2::XMLElement* sign = owner != nullptr ? owner->FirstChildElement("Sign") : nullptr;
    if (sign == nullptr) {
        sign = Child("Sign");
    }
    // Read as the Sign_t parser reads it: anything but "Unsigned" is signed. An
    // entry's Sign is not declared for its StructReg, so the text is read directly.
    return sign != nullptr && TextOf(sign) != "Unsigned";
}

// At width 8 the limits are -128 and 127 signed, 0 and 255 unsigned. A name other than Inc or Min
// gets the maximum, so callers must filter names first.
Variant XERegisterType::IntegerLimit(const std::string& element, uint32_t width, bool isSigned) {
    if (element == "Inc") {
        return Variant::FromInt64(1);
    }
    if (width == 0) {
        return Variant::FromInt64(0);
    }
    if (isSigned) {
        const int64_t max =
            width >= 64 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(Ones(width - 1));
        // The minimum is built from max because its magnitude at 64 bits, 2^63, does not fit
        // int64_t.
        return Variant::FromInt64(element == "Min" ? -max - 1 : max);
    }
    // An unsigned 64-bit register's top half does not fit the signed value type.
    const int64_t max = width >= 64 ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(Ones(width));
    return Variant::FromInt64(element == "Min" ? 0 : max);
}

// A literal Length wins over pLength; with neither, Place's default of 4 bytes stands.
std::optional<XERegisterType::Place> XERegisterType::Locate() const {
    Place place;
    if (tinyxml2::XMLElement* length = Child("Length")) {
        const int64_t value = ParseChild(length).AsInt64();
        // Tested before narrowing to 32 bits. ReadRaw and WriteRaw rely on this range, since their
        // byte arrays hold kMaxLength bytes.
        if (value < 1 || value > static_cast<int64_t>(kMaxLength)) {
            return std::nullopt;
        }
        place.length = static_cast<uint32_t>(value);
    } else if (const tinyxml2::XMLElement* pointer = Child("pLength")) {
        const Variant value = ReadReferenced(pointer, std::string(), false);
        if (value.IsEmpty() || value.AsInt64() < 1 || value.AsInt64() > static_cast<int64_t>(kMaxLength)) {
            return std::nullopt;
        }
        place.length = static_cast<uint32_t>(value.AsInt64());
    }
    if (tinyxml2::XMLElement* endianess = Child("Endianess")) {
        place.bigEndian = ParseChild(endianess).GetInt64() == BigEndian;
    }

    // The length must be known by now: it is the default step of a pIndex and decides where the
    // register ends.
    const std::optional<uint32_t> address = RegisterAddress(place.length, place.length);
    if (!address) {
        return std::nullopt;
    }
    place.address = *address;
    return place;
}

// Both raw and where are left untouched on failure.
bool XERegisterType::ReadRaw(uint64_t& raw, Place* where) const {
    const std::optional<Place> place = Locate();
    RegisterAccess* camera = Device();
    if (!place || camera == nullptr) {
        return false;
    }
    uint8_t bytes[kMaxLength] = {};
    if (place->length == 4) {
        // The camera layer hands a register over as the port's four bytes.
        uint32_t word = 0;
        if (camera->ReadRegister(place->address, word) != ZBK_OK) {
            return false;
        }
        std::memcpy(bytes, &word, sizeof word);
    } else if (camera->ReadMemory(place->address, std::span<uint8_t>(bytes, place->length)) != ZBK_OK) {
        return false;
    }
    raw = 0;
    for (uint32_t i = 0; i < place->length; ++i) {
        // Bytes 12 34 (hex) of a 2-byte register become 0x1234 big-endian and 0x3412
        // little-endian. Each byte is widened to 64 bits first, as shifts reach 56.
        const uint32_t significance = place->bigEndian ? place->length - 1 - i : i;
        raw |= uint64_t{bytes[i]} << (8 * significance);
    }
    if (where != nullptr) {
        *where = *place;
    }
    return true;
}

// Mirrors ReadRaw: the number is spread over the bytes in the register's order, then sent by the
// same choice of register or memory access.
void XERegisterType::WriteRaw(uint64_t raw) const {
    const std::optional<Place> place = Locate();
    if (!place) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    uint8_t bytes[kMaxLength] = {};
    for (uint32_t i = 0; i < place->length; ++i) {
        const uint32_t significance = place->bigEndian ? place->length - 1 - i : i;
        bytes[i] = static_cast<uint8_t>(raw >> (8 * significance));
    }
    RegisterAccess* camera = Device();
    // Starts as a failure so that a missing device ends in the throw below.
    ErrorType result = ZBK_ERROR_FAILED_TO_ACCESS_REGISTER;
    if (camera != nullptr && place->length == 4) {
        uint32_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        result = camera->WriteRegister(place->address, word);
    } else if (camera != nullptr) {
        result = camera->WriteMemory(place->address, std::span<const uint8_t>(bytes, place->length));
    }
    if (result != ZBK_OK) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
}

// With elementOnly the result is always engaged, holding an empty Variant for an undeclared child;
// that is what keeps DeclaredOrRead from going on to the camera.
std::optional<Variant> XERegisterType::DeclaredElement(const std::string& element, bool elementOnly) const {
    if (elementOnly) {
        tinyxml2::XMLElement* declared = Child(element);
        return declared != nullptr ? ParseChild(declared) : Variant();
    }
    if (element.empty()) {
        return std::nullopt;
    }
    return LookupElement(element, false);
}

// The whole register is treated as one field from bit 0: 2 bytes of 0xFFFE give -2 when signed,
// 65534 when unsigned.
Variant XERegisterType::ReadRegisterValue(const std::string& element, bool elementOnly) const {
    return DeclaredOrRead(element, elementOnly, [this](uint64_t raw, const Place& place) {
        return Variant::FromInt64(Field{0, place.length * 8}.Read(raw, IsSigned()));
    });
}

// Negative values go out in two's complement, so -2 in a 2-byte register is stored as 0xFFFE.
void XERegisterType::WriteRegisterValue(const Variant& value) const {
    WriteRaw(static_cast<uint64_t>(value.AsInt64()));
}

}  // namespace zembrak::CameraAPI::GenICam
