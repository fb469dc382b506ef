/*
 * Tokenizes a record's formula, then parses and evaluates it in one template behind both the
 * double and the integer entry point.
 */
#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"

#include <cstdint>

#include "ZembrakCameraAPI/GenICam/internal/FormulaParser.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

template <typename T>
T Evaluate(FormulaRecord& record, FormulaSymbols* symbols) {
    // Cleared first, so a division by zero in an earlier evaluation does not show here.
    record.errorCode = 0;
    FormulaParser parser;
    if (!parser.Tokenize(record.formula, symbols)) {
        // Both result types hold 4294967295 exactly.
        return static_cast<T>(kFormulaFailureValue);
    }
    // Tokens after a complete expression (such as a surplus ")") are ignored.
    return parser.ParseConditional<T>(record.errorCode);
}

}  // namespace

double EvaluateFormula(FormulaRecord& record, FormulaSymbols* symbols) {
    return Evaluate<double>(record, symbols);
}

int64_t EvaluateIntegerFormula(FormulaRecord& record, FormulaSymbols* symbols) {
    return Evaluate<int64_t>(record, symbols);
}

}  // namespace zembrak::CameraAPI::GenICam
