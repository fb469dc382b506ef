#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/internal/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

// "true", or a number whose integer part is positive, is 1; anything else 0.
class XExsboolean : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromInt64(text == "true" || ParseFloatPrefix(text) >= 1.0 ? 1 : 0);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
