/*
 * Evaluates a formula record by tokenizing its text and parsing the tokens once, with the result
 * computed during the parse. The hexadecimal conversion is a separate pass that the tokenizer runs
 * before it scans the text, so the parser meets decimal literals only.
 */
#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"

#include <cstdint>
#include <limits>

#include "ZembrakCameraAPI/GenICam/FormulaParser.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

template <typename T>
T Evaluate(FormulaRecord& record) {
    // Must be cleared before parsing, because every parse level returns 0 at once while an error
    // code is set.
    record.errorCode = 0;
    FormulaParser parser;
    if (!parser.Tokenize(record.formula)) {
        // errorCode stays 0 here, so the returned value is the only sign of the rejected
        // character.
        return static_cast<T>(kFormulaFailureValue);
    }
    // Tokens after a complete expression (such as a surplus ")") are ignored.
    return parser.ParseConditional<T>(record.errorCode);
}

}  // namespace

// Copies the text and swaps the literals on the way: "0x1F+2" becomes "31+2".
void ConvertHexLiterals(std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '0' || i + 1 >= text.size() || (text[i + 1] != 'x' && text[i + 1] != 'X')) {
            out.push_back(text[i]);
            ++i;
            continue;
        }
        std::size_t end = i + 2;
        while (end < text.size() && HexDigitValue(text[end]) >= 0) {
            ++end;
        }
        if (end == i + 2) {
            // "0x" without digits: the zero goes, the x stays.
            ++i;
            continue;
        }
        // Read in 64 bits; a literal with more than sixteen significant digits
        // saturates instead of wrapping.
        uint64_t value = 0;
        for (std::size_t k = i + 2; k < end; ++k) {
            const auto digit = static_cast<uint64_t>(HexDigitValue(text[k]));
            // Above this bound the next shift would push set bits out of the top.
            if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
                value = std::numeric_limits<uint64_t>::max();
                break;
            }
            value = (value << 4) | digit;
        }
        out += std::to_string(value);
        i = end;
    }
    text = std::move(out);
}

double EvaluateFormula(FormulaRecord& record) {
    return Evaluate<double>(record);
}

int64_t EvaluateIntegerFormula(FormulaRecord& record) {
    return Evaluate<int64_t>(record);
}

}  // namespace zembrak::CameraAPI::GenICam
