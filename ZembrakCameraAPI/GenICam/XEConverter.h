#pragma once

#include <string>

#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Converts the node behind pValue with FormulaFrom on reads and FormulaTo on writes.
class XEConverter : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // Each pVariable's value, as a signed 32-bit number, in document order.
    // Throws for an empty or non-integer value; false when the text grows too long.
    bool SubstituteVariables(std::string& formula) const;
};

}  // namespace zembrak::CameraAPI::GenICam
