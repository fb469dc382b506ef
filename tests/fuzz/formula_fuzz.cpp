// Feeds arbitrary text to the formula evaluator. A formula comes from a camera's
// description file (with variable values substituted), so any byte sequence must
// give a value or a syntax error: no crash, no hang, no undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"

using zembrak::CameraAPI::GenICam::ConvertHexLiterals;
using zembrak::CameraAPI::GenICam::EvaluateFormula;
using zembrak::CameraAPI::GenICam::EvaluateIntegerFormula;
using zembrak::CameraAPI::GenICam::FormulaRecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Both number kinds: the floating one of SwissKnife and Converter, the 64-bit integer one of
    // IntSwissKnife and IntConverter.
    for (const bool integer : {false, true}) {
        FormulaRecord record;
        record.formula = text;
        try {
            if (integer) {
                static_cast<void>(EvaluateIntegerFormula(record));
            } else {
                static_cast<void>(EvaluateFormula(record));
            }
        } catch (const std::exception&) {
            // Syntax errors are an expected outcome.
        }
        if (record.errorCode != 0 && record.errorCode != FormulaRecord::kDivisionByZero) {
            __builtin_trap();
        }
        if (record.formula != text) {
            __builtin_trap();
        }
    }

    std::string converted = text;
    ConvertHexLiterals(converted);
    if (converted.size() > text.size() * 20 + 20) {
        __builtin_trap();
    }
    return 0;
}
