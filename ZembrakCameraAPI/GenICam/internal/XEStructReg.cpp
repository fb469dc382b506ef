/*
 * Reads and writes the bits of a named entry inside a register that other entries share. Entry
 * finds the child holding the bit numbers, the base class supplies the register's place and raw
 * number, and Field cuts the entry's bits out or puts them in. Writing is a read-modify-write of
 * the whole register, so it also needs a successful read.
 */
#include "ZembrakCameraAPI/GenICam/internal/XEStructReg.h"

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

const tinyxml2::XMLElement* XEStructReg::Entry() const {
    if (Node() == nullptr) {
        return nullptr;
    }
    for (const tinyxml2::XMLElement* child = Node()->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        // Children with the right name but no bit numbers are passed over, so a non-null result
        // always gives FieldOf a value to dereference.
        if (NamedAs(child, Name()) && (HasBit(child) || HasField(child))) {
            return child;
        }
    }
    return nullptr;
}

Variant XEStructReg::GetValue(std::string element, bool elementOnly) {
    const tinyxml2::XMLElement* entry = Entry();
    if (elementOnly) {
        // The entry's own declaration first, then the register's.
        const tinyxml2::XMLElement* declared =
            entry != nullptr ? entry->FirstChildElement(element.c_str()) : nullptr;
        if (declared != nullptr && !element.empty()) {
            return ParseChild(const_cast<tinyxml2::XMLElement*>(declared));
        }
        return ReadRegisterValue(element, true);
    }
    // Limits follow the entry's width, not the register's: an unsigned 3-bit entry has a Max of 7.
    // No register read is needed, only its place.
    if (element == "Min" || element == "Max" || element == "Inc") {
        const std::optional<Place> place = Locate();
        if (entry == nullptr || !place) {
            return {};
        }
        return IntegerLimit(element, FieldOf(entry, *place)->width, IsSigned(entry));
    }
    if (!element.empty()) {
        return ReadRegisterValue(element, false);
    }
    uint64_t raw = 0;
    Place place;
    if (!ReadRaw(raw, &place) || entry == nullptr) {
        return {};
    }
    return Variant::FromInt64(FieldOf(entry, place)->Read(raw, IsSigned(entry)));
}

// Every child with this name is applied to raw, whereas Entry stops at the first match.
void XEStructReg::SetValue(Variant value) {
    uint64_t raw = 0;
    Place place;
    if (!ReadRaw(raw, &place)) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, nullptr);
    }
    for (const tinyxml2::XMLElement* child = Node()->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (!NamedAs(child, Name())) {
            continue;
        }
        // Any nonzero value sets the bit. Written as it stands, 2 would clear it, since only its
        // lowest bit fits.
        if (HasBit(child)) {
            raw = BitFor(BitNumber(child, "Bit"), place).Write(raw, value.AsInt64() != 0 ? 1 : 0);
        } else if (HasField(child)) {
            // A field entry is written like a MaskedIntReg field; passing it over would
            // report a write that changed nothing as done.
            raw = FieldOf(child, place)->Write(raw, value.AsInt64());
        }
    }
    WriteRaw(raw);
}

}  // namespace zembrak::CameraAPI::GenICam
