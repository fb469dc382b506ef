#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"

namespace zembrak::CameraAPI::GenICam {

// Only the exact text BigEndian selects big-endian.
class XEEndianess_t : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromInt64(text == "BigEndian" ? BigEndian : LittleEndian);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
