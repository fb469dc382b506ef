#pragma once

#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Register nodes that are exactly one 32-bit register per access. Bit numbers
// count from the most significant bit of the register word (bit 0 is 2^31).
class XERegisterType : public XEComplexType {
public:
    using XEComplexType::XEComplexType;

    // With elementOnly the declared child `element` is returned and the camera
    // is not touched. Otherwise the register at Address (or the pAddress node's
    // value, which replaces it) is read; empty when the read fails or the
    // pAddress node has no value.
    Variant ReadRegisterValue(const std::string& element, bool elementOnly) const;
    // Throws ZBK_ERROR_FAILED_TO_ACCESS_REGISTER when the write fails.
    void WriteRegisterValue(const Variant& value) const;

    // Mask of bit numbers msb..lsb; empty when lsb < msb or either number lies
    // outside 0..31 (such a field reads 0 and writes nothing).
    static uint32_t FieldMask(int32_t lsb, int32_t msb);
    static int64_t ReadField(uint32_t raw, int32_t lsb, int32_t msb);
    static uint32_t WriteField(uint32_t raw, int32_t lsb, int32_t msb, int64_t value);
    // Mask of one bit number; empty outside 0..31.
    static uint32_t BitMask(int32_t bit);

protected:
    // The decimal number of a Bit, LSB or MSB child of owner (atoi-like).
    static int32_t BitNumber(const tinyxml2::XMLElement* owner, const char* childName);
    static bool HasField(const tinyxml2::XMLElement* owner);
    static bool HasBit(const tinyxml2::XMLElement* owner);
};

}  // namespace zembrak::CameraAPI::GenICam
