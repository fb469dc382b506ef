#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"

namespace zembrak::CameraAPI::GenICam {

// One 32-bit register holding an IEEE single.
class XEFloatReg : public XERegisterType {
public:
    using XERegisterType::XERegisterType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
};

}  // namespace zembrak::CameraAPI::GenICam
