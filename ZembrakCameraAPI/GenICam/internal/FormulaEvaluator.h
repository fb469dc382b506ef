#pragma once

#include <cstdint>
#include <string>

#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaSymbols.h"

namespace zembrak::CameraAPI::GenICam {

// The value returned for a formula with a character outside its alphabet, and
// by a conditional whose else-part never came.
inline constexpr double kFormulaFailureValue = 4294967295.0;

// Evaluates record.formula (numbers, operators, functions, parentheses and the
// names that symbols knows) in double precision, as a SwissKnife or Converter
// does. Only the branch of ?: that is taken is evaluated. Resets
// record.errorCode, which a division by zero sets. Throws std::runtime_error on
// a syntax error; what symbols throw passes through.
double EvaluateFormula(FormulaRecord& record, FormulaSymbols* symbols = nullptr);

// The same in 64-bit integers, as an IntSwissKnife or IntConverter does:
// literals with a fraction are truncated, division truncates toward zero, and
// sums, products and powers wrap around (a power beyond 64 bits gives the most
// negative integer).
int64_t EvaluateIntegerFormula(FormulaRecord& record, FormulaSymbols* symbols = nullptr);

// Replaces every "0x" (or "0X") literal by its value in decimal, in place;
// names (B0x12) are left as they are.
void ConvertHexLiterals(std::string& text);

}  // namespace zembrak::CameraAPI::GenICam
