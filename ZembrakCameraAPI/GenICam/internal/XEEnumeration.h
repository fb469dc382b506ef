#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Enumeration node; its entries are the implemented EnumEntry children.
class XEEnumeration : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;
    std::vector<std::shared_ptr<BaseXMLElement>> GetEntries() override;
    // Every EnumEntry child with a Name, implemented or not, in document order.
    std::vector<std::shared_ptr<BaseXMLElement>> AllEntries();
};

}  // namespace zembrak::CameraAPI::GenICam
