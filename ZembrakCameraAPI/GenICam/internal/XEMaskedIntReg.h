#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"

namespace zembrak::CameraAPI::GenICam {

// A bit or a bit field of one 32-bit register.
class XEMaskedIntReg : public XERegisterType {
public:
    using XERegisterType::XERegisterType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
};

}  // namespace zembrak::CameraAPI::GenICam
