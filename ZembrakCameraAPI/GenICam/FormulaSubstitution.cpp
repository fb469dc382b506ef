#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace zembrak::CameraAPI::GenICam {

std::string FormulaNumberText(int64_t value) {
    return std::to_string(value);
}

std::string FormulaNumberText(double value) {
    if (std::isnan(value)) {
        // Compares unequal to everything, as NaN does.
        return "(0/0)";
    }
    if (std::isinf(value)) {
        return value > 0 ? "(1/0)" : "(-1/0)";
    }
    char text[400];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return error == std::errc() ? std::string(text, end) : std::string("0");
}

bool SubstituteVariableValue(std::string& formula, const char* name, const Variant& value) {
    const std::string text =
        value.IsDouble() ? FormulaNumberText(value.floatValue) : FormulaNumberText(value.GetInt64());
    return SubstituteVariable(formula, name, text);
}

bool SubstituteVariable(std::string& text, std::string_view name, std::string_view value,
                        std::size_t maxLength) {
    if (name.empty()) {
        return true;
    }
    // A variable is a whole name of the formula, as GenApi reads it: an occurrence
    // inside a longer name (O inside TO) or a hexadecimal literal (A inside 0xA0) is
    // not that variable.
    const auto partOfName = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    };
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const std::size_t end = at + name.size();
        if ((at > 0 && partOfName(text[at - 1])) || (end < text.size() && partOfName(text[end]))) {
            continue;
        }
        out.append(text, from, at - from);
        out.append(value);
        from = end;
        if (out.size() > maxLength) {
            return false;
        }
    }
    out.append(text, from, std::string::npos);
    if (out.size() > maxLength) {
        return false;
    }
    text = std::move(out);
    return true;
}

}  // namespace zembrak::CameraAPI::GenICam
