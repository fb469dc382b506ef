#pragma once

#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"

namespace zembrak::CameraAPI::GenICam {

// The value returned for a formula with a character outside its alphabet, and
// by a conditional whose else-part never came.
inline constexpr double kFormulaFailureValue = 4294967295.0;

// Evaluates record.formula (numbers, operators, functions and parentheses
// only; the caller has substituted every variable) in floating point, as a
// SwissKnife or Converter does. Resets record.errorCode, which a division by
// zero sets. Throws std::runtime_error on a syntax error.
double EvaluateFormula(FormulaRecord& record);

// The same in 64-bit integers, as an IntSwissKnife or IntConverter does:
// literals with a fraction are truncated, division truncates toward zero, and
// sums, products and powers wrap around (a power beyond 64 bits gives the most
// negative integer).
int64_t EvaluateIntegerFormula(FormulaRecord& record);

// Replaces every "0x" (or "0X") literal by its value in decimal, in place.
void ConvertHexLiterals(std::string& text);

}  // namespace zembrak::CameraAPI::GenICam
