#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

// Integer literal, decimal or 0x-hex, read in 64 bits. The positive variant of the type reads the same
// way, so it shares this parser.
class XEHexOrDecimal_t : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromInt64(ParseHexOrDecimal(text));
    }
};

}  // namespace zembrak::CameraAPI::GenICam
