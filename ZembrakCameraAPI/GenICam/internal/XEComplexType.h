#pragma once

#include "ZembrakCameraAPI/GenICam/BaseXMLElement.h"

namespace zembrak::CameraAPI::GenICam {

// Node kinds of the description (Integer, IntReg, ...).
class XEComplexType : public BaseXMLElement {
public:
    using BaseXMLElement::BaseXMLElement;
};

}  // namespace zembrak::CameraAPI::GenICam
