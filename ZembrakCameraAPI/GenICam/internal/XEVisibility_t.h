#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

namespace zembrak::CameraAPI::GenICam {

// Visibility text, unvalidated; the handles interpret it.
class XEVisibility_t : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        return Variant::FromString(text);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
