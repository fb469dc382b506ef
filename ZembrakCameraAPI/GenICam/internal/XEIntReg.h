#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"

namespace zembrak::CameraAPI::GenICam {

// One 32-bit register as an integer.
class XEIntReg : public XERegisterType {
public:
    using XERegisterType::XERegisterType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
};

}  // namespace zembrak::CameraAPI::GenICam
