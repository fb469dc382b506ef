/*
 * Reads and writes one named bit or bit field inside a 32-bit register word that several entries
 * may share. Both directions start by reading the whole register. A read decodes the first usable
 * child whose Name attribute equals this object's name, while a write merges the value into the
 * word through each matching child and then stores the word back once.
 */
#include "ZembrakCameraAPI/GenICam/XEStructReg.h"

#include <tinyxml2.h>

#include <cstdint>
#include <string_view>

#include "ZembrakCameraAPI/Exception.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

bool NamedAs(const tinyxml2::XMLElement* element, const std::string& name) {
    const char* value = element->Attribute("Name");
    return value != nullptr && std::string_view(value) == name;
}

}  // namespace

// A child with the right name but neither a bit nor a field is passed over, so the caller can
// decode whatever comes back as one of the two.
const tinyxml2::XMLElement* XEStructReg::Entry() const {
    if (Node() == nullptr) {
        return nullptr;
    }
    for (const tinyxml2::XMLElement* child = Node()->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (NamedAs(child, Name()) && (HasBit(child) || HasField(child))) {
            return child;
        }
    }
    return nullptr;
}

Variant XEStructReg::GetValue(std::string /*element*/, bool /*elementOnly*/) {
    const Variant raw = ReadRegisterValue(std::string(), false);
    if (raw.IsEmpty()) {
        return raw;
    }
    // Only the low 32 bits are kept, so a raw value of -1 becomes 0xFFFFFFFF.
    const auto word = static_cast<uint32_t>(static_cast<uint64_t>(raw.GetInt64()));
    const tinyxml2::XMLElement* entry = Entry();
    if (entry == nullptr) {
        return {};
    }
    if (HasBit(entry)) {
        return Variant::FromInt64((word & BitMask(BitNumber(entry, "Bit"))) != 0 ? 1 : 0);
    }
    return Variant::FromInt64(ReadField(word, BitNumber(entry, "LSB"), BitNumber(entry, "MSB")));
}

void XEStructReg::SetValue(Variant value) {
    const Variant raw = ReadRegisterValue(std::string(), false);
    // Without the current word the neighbouring bits are unknown, so the write stops before it
    // could change them.
    if (raw.IsEmpty()) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
    auto word = static_cast<uint32_t>(static_cast<uint64_t>(raw.GetInt64()));
    for (const tinyxml2::XMLElement* child = Node()->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (!NamedAs(child, Name())) {
            continue;
        }
        if (HasBit(child)) {
            const uint32_t bit = BitMask(BitNumber(child, "Bit"));
            // Any nonzero value sets the bit, so writing 2 stores the same word as writing 1.
            word = value.GetInt64() != 0 ? (word | bit) : (word & ~bit);
        } else if (HasField(child)) {
            // A field entry is written like a MaskedIntReg field; passing it over would
            // report a write that changed nothing as done.
            word = WriteField(word, BitNumber(child, "LSB"), BitNumber(child, "MSB"), value.GetInt64());
        }
    }
    // The word is unsigned, so the value handed on lies between 0 and 4294967295 and is not
    // negative.
    WriteRegisterValue(Variant::FromInt64(word));
}

}  // namespace zembrak::CameraAPI::GenICam
