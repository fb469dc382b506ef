#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Integer formula over the values of its pVariable nodes.
class XEIntSwissKnife : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
};

}  // namespace zembrak::CameraAPI::GenICam
