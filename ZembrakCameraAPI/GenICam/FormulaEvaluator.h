#pragma once

#include <string>

#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"

namespace zembrak::CameraAPI::GenICam {

// The value returned for a formula with a character outside its alphabet, and
// by a conditional whose else-part never came.
inline constexpr double kFormulaFailureValue = 4294967295.0;

// Evaluates record.formula (numbers, operators and parentheses only; the
// caller has substituted every variable). Resets record.errorCode, which a
// division by zero sets. Throws std::runtime_error on a syntax error.
double EvaluateFormula(FormulaRecord& record);

// Replaces every "0x" literal (lower-case x) by its value in decimal, in place.
void ConvertHexLiterals(std::string& text);

}  // namespace zembrak::CameraAPI::GenICam
