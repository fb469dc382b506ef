// Feeds arbitrary text to the formula evaluator. A formula comes from a camera's
// description file (the names in it are terms of its node), so any byte sequence must
// give a value or a syntax error: no crash, no hang, no undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"

using zembrak::CameraAPI::GenICam::ConvertHexLiterals;
using zembrak::CameraAPI::GenICam::EvaluateFormula;
using zembrak::CameraAPI::GenICam::EvaluateIntegerFormula;
using zembrak::CameraAPI::GenICam::FormulaRecord;
using zembrak::CameraAPI::GenICam::FormulaSymbols;

namespace {

// A few named terms, one of them not a number, as a formula node gives them.
class Terms : public FormulaSymbols {
public:
    int Find(std::string_view name) const override {
        for (int i = 0; i < 4; ++i) {
            if (name == kNames[i]) {
                return i;
            }
        }
        return -1;
    }
    double Floating(int index) override { return kValues[index]; }
    int64_t Integer(int index) override {
        return index == 3 ? INT64_MIN : static_cast<int64_t>(kValues[index]);
    }

private:
    static constexpr const char* kNames[] = {"A", "TO", "SK_1", "N"};
    static constexpr double kValues[] = {3, -7.5, 4294967296.0, __builtin_nan("")};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // Both number kinds: the floating one of SwissKnife and Converter, the 64-bit integer one of
    // IntSwissKnife and IntConverter.
    Terms terms;
    for (const bool integer : {false, true}) {
        for (FormulaSymbols* symbols :
             {static_cast<FormulaSymbols*>(nullptr), static_cast<FormulaSymbols*>(&terms)}) {
            FormulaRecord record;
            record.formula = text;
            try {
                if (integer) {
                    static_cast<void>(EvaluateIntegerFormula(record, symbols));
                } else {
                    static_cast<void>(EvaluateFormula(record, symbols));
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
    }

    std::string converted = text;
    ConvertHexLiterals(converted);
    if (converted.size() > text.size() * 20 + 20) {
        __builtin_trap();
    }
    return 0;
}
