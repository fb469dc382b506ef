#pragma once

#include <string>

#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Converts the node behind pValue with FormulaFrom on reads and FormulaTo on writes.
class XEConverter : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // Each pVariable's value, in document order. Throws for an empty or text
    // value; false when the text grows too long.
    bool SubstituteVariables(std::string& formula) const;
    // FormulaFrom over `to`, in this converter's number kind; empty when the
    // formula does not evaluate.
    Variant Convert(const Variant& to) const;
    // The record's formula in this converter's number kind. Throws a syntax error.
    Variant Evaluate(FormulaRecord& record) const;
};

}  // namespace zembrak::CameraAPI::GenICam
