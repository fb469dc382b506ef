/*
 * Turns the text of a literal node into a double; the element name and flag are ignored, since the
 * node's own text is the only source.
 */
#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

// Decimal floating-point literal.
class XExsfloat : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromDouble(ParseFloatPrefix(text));
    }
};

}  // namespace zembrak::CameraAPI::GenICam
