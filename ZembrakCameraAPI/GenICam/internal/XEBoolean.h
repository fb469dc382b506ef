#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Boolean node. A literal Value is a boolean of its own; a value behind pValue
// is true exactly when it equals OnValue (1 when not declared), and a write
// stores OnValue for true and OffValue (0 when not declared) for false, as
// GenApi's Boolean does. The node's own value reads as 1 or 0.
class XEBoolean : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    int64_t Declared(const char* element, int64_t fallback) const;
};

}  // namespace zembrak::CameraAPI::GenICam
