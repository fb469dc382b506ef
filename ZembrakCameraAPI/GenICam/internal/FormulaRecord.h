#pragma once

#include <cstdint>
#include <string>

namespace zembrak::CameraAPI::GenICam {

// What the caller hands to EvaluateFormula.
struct FormulaRecord {
    // Set by a division or remainder by zero (the value of ZBK_ERROR_FEATURE_NOT_FOUND).
    static constexpr int32_t kDivisionByZero = 0x10000001;

    // The formula after every variable name has been replaced by a number.
    std::string formula;
    // Belongs to the caller; the evaluator never reads it.
    std::string callerText;
    // 0 after a clean evaluation, kDivisionByZero otherwise.
    int32_t errorCode = 0;
};

}  // namespace zembrak::CameraAPI::GenICam
