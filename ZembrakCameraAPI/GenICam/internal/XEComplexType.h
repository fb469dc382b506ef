#pragma once

#include "ZembrakCameraAPI/GenICam/internal/BaseXMLElement.h"

namespace zembrak::CameraAPI::GenICam {

// Node kinds of the description (Integer, IntReg, ...).
class XEComplexType : public BaseXMLElement {
public:
    using BaseXMLElement::BaseXMLElement;
};

}  // namespace zembrak::CameraAPI::GenICam
