#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XERegisterType.h"

namespace zembrak::CameraAPI::GenICam {

// One StructEntry (a bit or bit field) of a shared 32-bit register; the
// element's name is the entry's name.
class XEStructReg : public XERegisterType {
public:
    using XERegisterType::XERegisterType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // The first child named like this element that has Bit, or LSB and MSB.
    const tinyxml2::XMLElement* Entry() const;
};

}  // namespace zembrak::CameraAPI::GenICam
