#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Register nodes of 1 to 8 bytes. The register lies at the sum of its Address
// elements, the values of its pAddress nodes and each pIndex value times its
// Offset (or pOffset, or the register's Length). A 4-byte register is one
// register access, any other length one memory access of exactly that length.
// Bit numbers count from the least significant bit for LittleEndian registers
// and from the most significant bit of the register's Length for BigEndian ones.
class XERegisterType : public XEComplexType {
public:
    using XEComplexType::XEComplexType;

    static constexpr uint32_t kMaxLength = 8;

    // Where a register lies and how its bytes are read.
    struct Place {
        uint32_t address = 0;
        uint32_t length = 4;
        bool bigEndian = false;
    };

    // A bit field as a shift from the least significant bit and a width; empty
    // (width 0) when the numbers do not describe bits of the register.
    struct Field {
        uint32_t shift = 0;
        uint32_t width = 0;
        uint64_t Mask() const;
        int64_t Read(uint64_t raw, bool isSigned) const;
        uint64_t Write(uint64_t raw, int64_t value) const;
    };

    // With elementOnly the declared child `element` is returned and the camera
    // is not touched. An empty element reads the register; Min, Max and Inc
    // are the limits the register's width allows; any other element is the
    // node's literal child or the value of its p-form.
    Variant ReadRegisterValue(const std::string& element, bool elementOnly) const;
    // Throws ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.
    void WriteRegisterValue(const Variant& value) const;

    // The register's place (the low 32 bits of its address); nullopt when a
    // pAddress, pIndex or pOffset node has no value or the register runs past
    // the end of the 32-bit address space. Throws "bad variant access" for a
    // text where a number belongs.
    std::optional<Place> Locate() const;
    // The register's bytes as an unsigned number of its length; false when the
    // place is unknown or the read fails.
    bool ReadRaw(uint64_t& raw, Place* place = nullptr) const;
    // Writes the low Length bytes of raw; throws ZBK_ERROR_FAILED_TO_ACCESS_REGISTER
    // ("failed to access register." when the place is unknown).
    void WriteRaw(uint64_t raw) const;

    // The field a Bit, or LSB and MSB, child of owner names in a register of
    // this place; nullopt when owner has neither.
    static std::optional<Field> FieldOf(const tinyxml2::XMLElement* owner, const Place& place);
    static Field FieldFor(int32_t lsb, int32_t msb, const Place& place);
    static Field BitFor(int32_t bit, const Place& place);

protected:
    // The decimal number of a Bit, LSB or MSB child of owner (atoi-like).
    static int32_t BitNumber(const tinyxml2::XMLElement* owner, const char* childName);
    static bool HasField(const tinyxml2::XMLElement* owner);
    static bool HasBit(const tinyxml2::XMLElement* owner);
    // Sign child of owner (or, when absent, of this node) says Signed.
    bool IsSigned(const tinyxml2::XMLElement* owner = nullptr) const;
    // Limits of an integer of `width` bits.
    static Variant IntegerLimit(const std::string& element, uint32_t width, bool isSigned);
    // The elements every register node answers alike; nullopt for the node's value.
    std::optional<Variant> DeclaredElement(const std::string& element, bool elementOnly) const;
    // DeclaredElement's answer, else the register's bytes made a value by `decode(raw, place)`; empty when
    // the read fails. Every register node reads its value this way and differs only in the decoding.
    template <class Decode>
    Variant DeclaredOrRead(const std::string& element, bool elementOnly, Decode decode) const {
        if (std::optional<Variant> declared = DeclaredElement(element, elementOnly)) {
            return *declared;
        }
        uint64_t raw = 0;
        Place place;
        if (!ReadRaw(raw, &place)) {
            return {};
        }
        return decode(raw, place);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
