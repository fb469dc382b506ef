#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// One EnumEntry of an Enumeration; read-only.
class XEEnumEntry : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
};

}  // namespace zembrak::CameraAPI::GenICam
