#pragma once

#include <string>

#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaTerms.h"
#include "ZembrakCameraAPI/GenICam/internal/XEComplexType.h"

namespace zembrak::CameraAPI::GenICam {

// Converts the node behind pValue with FormulaFrom on reads and FormulaTo on writes.
class XEConverter : public XEComplexType {
public:
    using XEComplexType::XEComplexType;
    Variant GetValue(std::string element, bool elementOnly) override;
    void SetValue(Variant value) override;

private:
    // The converter's terms plus `name` standing for `value` (TO or FROM). A
    // variable without a value throws "failed to access register.", a text one
    // "bad variant access", where the formula takes it.
    FormulaTerms Terms(const char* name, const Variant& value) const;
    // FormulaFrom over `to`, in this converter's number kind; empty when the
    // formula does not evaluate, and with finiteOnly also when it divides by
    // zero or gives no finite number (a limit that cannot be converted).
    Variant Convert(const Variant& to, bool finiteOnly = false) const;
    // The record's formula in this converter's number kind. Throws a syntax error.
    Variant Evaluate(FormulaRecord& record, FormulaTerms& terms) const;
};

}  // namespace zembrak::CameraAPI::GenICam
