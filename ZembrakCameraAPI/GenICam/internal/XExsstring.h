#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

namespace zembrak::CameraAPI::GenICam {

// Plain text, unvalidated. It serves the access-mode and visibility types too: the handles interpret
// those texts, so their parsers are this one.
class XExsstring : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromString(text);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
