#pragma once

#include "ZembrakCameraAPI/GenICam/internal/BaseXMLElement.h"

namespace zembrak::CameraAPI::GenICam {

// Parsers of literal child elements, chosen by schema type.
class XESimpleType : public BaseXMLElement {
public:
    using BaseXMLElement::BaseXMLElement;
};

}  // namespace zembrak::CameraAPI::GenICam
