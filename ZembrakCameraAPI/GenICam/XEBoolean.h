#pragma once

#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Boolean node: reads like a Float node, writes like an Integer node.
class XEBoolean : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
};

}  // namespace zembrak::CameraAPI::GenICam
