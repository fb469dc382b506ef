#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Integer node: a literal Value (32-bit literal), or the node behind pValue.
class XEInteger : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
};

}  // namespace zembrak::CameraAPI::GenICam
