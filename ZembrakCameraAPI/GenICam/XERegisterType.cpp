/*
 * Moves one 32-bit word between a register node and the camera, and does the bit arithmetic for
 * fields inside that word. A read finds the address, fetches the word, swaps its bytes if the node
 * is big-endian and then extends it to 64 bits according to Sign. A write finds the address, cuts
 * the value to 32 bits and swaps it the same way. The mask helpers expect a word already in host
 * order, so they belong after the swap on reads and before it on writes.
 */
#include "ZembrakCameraAPI/GenICam/XERegisterType.h"

#include <tinyxml2.h>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/Interface.h"
#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"
#include "ZembrakCameraAPI/GenICam/NumberText.h"
#include "ZembrakCameraAPI/GenICam/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// Turns 0x12345678 into 0x78563412. Applying it twice restores the word, so reads and writes share
// it.
uint32_t ByteSwap(uint32_t word) {
    return ((word & 0x000000FFu) << 24) | ((word & 0x0000FF00u) << 8) | ((word & 0x00FF0000u) >> 8) |
           ((word & 0xFF000000u) >> 24);
}

bool InBitRange(int32_t bit) {
    return bit >= 0 && bit <= 31;
}

}  // namespace

uint32_t XERegisterType::FieldMask(int32_t lsb, int32_t msb) {
    if (lsb < msb || !InBitRange(lsb) || !InBitRange(msb)) {
        return 0;
    }
    const int width = lsb - msb + 1;
    // Shifting a 32-bit value by 32 is undefined, so the full-width field needs its own case.
    const uint32_t ones = width == 32 ? 0xFFFFFFFFu : ((uint32_t{1} << width) - 1u);
    // For lsb 23 and msb 16 the width is 8, the ones are 0xFF and the shift is 8, giving
    // 0x0000FF00.
    return ones << (31 - lsb);
}

int64_t XERegisterType::ReadField(uint32_t raw, int32_t lsb, int32_t msb) {
    const uint32_t mask = FieldMask(lsb, msb);
    // Leaving here also keeps the shift below from getting a negative or oversized count when lsb
    // is out of range.
    if (mask == 0) {
        return 0;
    }
    // The field is moved down to bit 2^0 and is never sign-extended: 0x1234ABCD with lsb 23 and
    // msb 16 gives 0xAB.
    return static_cast<int64_t>((raw & mask) >> (31 - lsb));
}

uint32_t XERegisterType::WriteField(uint32_t raw, int32_t lsb, int32_t msb, int64_t value) {
    const uint32_t mask = FieldMask(lsb, msb);
    if (mask == 0) {
        return raw;
    }
    // Value bits too wide for the field are masked off below instead of spilling into its
    // neighbours: 0x1FF written to an 8-bit field stores 0xFF.
    const auto shifted = static_cast<uint32_t>(static_cast<uint64_t>(value) << (31 - lsb));
    return (raw & ~mask) | (shifted & mask);
}

uint32_t XERegisterType::BitMask(int32_t bit) {
    // Bit 0 gives 0x80000000 and bit 31 gives 1.
    return InBitRange(bit) ? uint32_t{1} << (31 - bit) : 0u;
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

namespace {

// Checks an address, byte order or sign value read from the node.
uint32_t Low32(const Variant& value) {
    // Keeps the low 32 bits, so -1 and 4294967295 both give 0xFFFFFFFF.
    return static_cast<uint32_t>(static_cast<uint64_t>(value.GetInt64()));
}

}  // namespace

Variant XERegisterType::ReadRegisterValue(const std::string& element, bool elementOnly) const {
    if (elementOnly) {
        tinyxml2::XMLElement* declared = Child(element);
        return declared != nullptr ? ParseChild(declared) : Variant();
    }
    const std::string source = element.empty() ? std::string("Address") : element;
    uint32_t address = 0;
    if (tinyxml2::XMLElement* literal = Child(source)) {
        address = Low32(ParseChild(literal));
    }
    // A name that already starts with p gets no second prefix. For the default Address this looks
    // for pAddress.
    if (source[0] != 'p') {
        if (const tinyxml2::XMLElement* pointer = Child("p" + source)) {
            const Variant referenced = ReadReferenced(pointer, std::string(), false);
            // A pointer without a value ends the read; the literal address is not used as a
            // fallback.
            if (referenced.IsEmpty()) {
                return {};
            }
            address = Low32(referenced);
        }
    }
    int64_t byteOrder = LittleEndian;
    if (tinyxml2::XMLElement* endianess = Child("Endianess")) {
        byteOrder = ParseChild(endianess).GetInt64();
    }
    int64_t sign = Unsigned;
    if (tinyxml2::XMLElement* signChild = Child("Sign")) {
        sign = ParseChild(signChild).GetInt64();
    }
    RegisterAccess* camera = NodeMap() != nullptr ? NodeMap()->Camera() : nullptr;
    uint32_t word = 0;
    if (camera == nullptr || camera->ReadRegister(address, word) != ZBK_OK) {
        return {};
    }
    if (byteOrder == BigEndian) {
        word = ByteSwap(word);
    }
    // The word 0xFFFFFFFE reads as -2 when Sign is Signed and as 4294967294 otherwise.
    return Variant::FromInt64(sign == Signed ? static_cast<int64_t>(static_cast<int32_t>(word))
                                             : static_cast<int64_t>(word));
}

void XERegisterType::WriteRegisterValue(const Variant& value) const {
    uint32_t address = 0;
    if (tinyxml2::XMLElement* literal = Child("Address")) {
        address = Low32(ParseChild(literal));
    }
    if (const tinyxml2::XMLElement* pointer = Child("pAddress")) {
        address = Low32(ReadReferenced(pointer, std::string(), false));
    }
    int64_t byteOrder = LittleEndian;
    if (tinyxml2::XMLElement* endianess = Child("Endianess")) {
        byteOrder = ParseChild(endianess).GetInt64();
    }
    // Sign plays no part in a write, because the low 32 bits are the same for both readings.
    uint32_t word = Low32(value);
    if (byteOrder == BigEndian) {
        word = ByteSwap(word);
    }
    RegisterAccess* camera = NodeMap() != nullptr ? NodeMap()->Camera() : nullptr;
    if (camera == nullptr || camera->WriteRegister(address, word) != ZBK_OK) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
}

}  // namespace zembrak::CameraAPI::GenICam
