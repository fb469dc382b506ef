#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"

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
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + name.size();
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
