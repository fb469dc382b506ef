/*
 * Converts numbers between the caller and the node behind pValue by evaluating formula texts. Both
 * directions first replace the pVariable names with current values, then the placeholder TO or
 * FROM, and evaluate the result. A formula that grows too long or does not evaluate makes a read
 * come back empty, but makes a write throw before the pValue node is written.
 */
#include "ZembrakCameraAPI/GenICam/XEConverter.h"

#include <tinyxml2.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"
#include "ZembrakCameraAPI/GenICam/NumberText.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1.
int32_t Low32Signed(const Variant& value) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.GetInt64())));
}

}  // namespace

bool XEConverter::SubstituteVariables(std::string& formula) const {
    for (const tinyxml2::XMLElement* variable = Node()->FirstChildElement("pVariable"); variable != nullptr;
         variable = variable->NextSiblingElement("pVariable")) {
        const char* name = variable->Attribute("Name");
        if (name == nullptr) {
            continue;
        }
        const Variant value = ReadReferenced(variable, std::string(), false);
        if (!SubstituteVariable(formula, name, std::to_string(Low32Signed(value)))) {
            return false;
        }
    }
    return true;
}

Variant XEConverter::GetValue(std::string /*element*/, bool /*elementOnly*/) {
    if (Node() == nullptr) {
        return {};
    }
    // Without a pValue child the formula is evaluated with TO as 0.
    int32_t to = 0;
    if (const tinyxml2::XMLElement* pointer = Child("pValue")) {
        to = Low32Signed(ReadReferenced(pointer, std::string(), false));
    }
    FormulaRecord record;
    record.formula = TextOf(Child("FormulaFrom"));
    if (!SubstituteVariables(record.formula) ||
        !SubstituteVariable(record.formula, "TO", std::to_string(to))) {
        return {};
    }
    try {
        // The result is rounded to single precision and widened again, so 0.1 comes back as about
        // 0.10000000149.
        return Variant::FromDouble(static_cast<double>(static_cast<float>(EvaluateFormula(record))));
    } catch (const std::exception&) {
        return {};
    }
}

void XEConverter::SetValue(Variant value) {
    if (Node() == nullptr) {
        return;
    }
    FormulaRecord record;
    record.formula = TextOf(Child("FormulaTo"));
    if (!SubstituteVariables(record.formula)) {
        throw std::length_error("formula too long");
    }
    const double from = value.GetDouble();
    // "%f" of the largest double needs a little over 300 characters.
    char text[400];
    // This gives plain digits with six decimals and no exponent, so 2.5 enters the formula as
    // 2.500000.
    std::snprintf(text, sizeof(text), "%f", from);
    if (!SubstituteVariable(record.formula, "FROM", text)) {
        throw std::length_error("formula too long");
    }
    // The fraction is dropped, not rounded: 2.9 writes 2 and -2.9 writes -2.
    const int32_t converted = TruncateToInt32(EvaluateFormula(record));
    WriteReferenced(Child("pValue"), Variant::FromInt64(converted));
}

}  // namespace zembrak::CameraAPI::GenICam
