#pragma once

#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Enumeration node; its entries are the implemented EnumEntry children.
class XEEnumeration : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
    std::vector<std::shared_ptr<BaseXMLElement>> GetEntries() override;
};

}  // namespace zembrak::CameraAPI::GenICam
