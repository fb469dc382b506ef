#include "ZembrakCameraAPI/GenICam/internal/XEConverter.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstdint>
#include <exception>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"

namespace zembrak::CameraAPI::GenICam {

namespace {

// A converted value reads as a number; nothing behind a variable is an access failure.
const Variant& Required(const Variant& value) {
    if (value.IsEmpty()) {
        throw Exception(ZBK_ERROR_FAILED_TO_ACCESS_REGISTER, "failed to access register.");
    }
    return value;
}

}  // namespace

FormulaTerms XEConverter::Terms(const char* name, const Variant& value) const {
    FormulaTerms terms(
        Node(),
        [this](const tinyxml2::XMLElement* pointer) { return ReadReferenced(pointer, std::string(), false); },
        true);
    terms.Add(name, value);
    return terms;
}

Variant XEConverter::Convert(const Variant& to, bool finiteOnly) const {
    FormulaTerms terms = Terms("TO", to);
    FormulaRecord record;
    record.formula = TextOf(Child("FormulaFrom"));
    try {
        Variant converted = Evaluate(record, terms);
        if (finiteOnly && (record.errorCode != 0 || !std::isfinite(converted.AsDouble()))) {
            return {};
        }
        return converted;
    } catch (const std::exception&) {
        return {};
    }
}

Variant XEConverter::GetValue(std::string element, bool elementOnly) {
    if (Node() == nullptr) {
        return {};
    }
    const tinyxml2::XMLElement* pointer = Child("pValue");
    if (elementOnly) {
        // Declared elements such as the access mode belong to the node behind.
        return ReadReferenced(pointer, element, true);
    }
    if (element == "Min" || element == "Max") {
        // The limits are those of the node behind, converted; a falling formula swaps them. A bound that
        // converts to no finite number (1e9/TO at TO = 0) leaves the converter without limits.
        const Variant low = ReadReferenced(pointer, "Min", false);
        const Variant high = ReadReferenced(pointer, "Max", false);
        if (!low.IsNumber() || !high.IsNumber()) {
            return {};
        }
        const Variant a = Convert(low, true);
        const Variant b = Convert(high, true);
        if (!a.IsNumber() || !b.IsNumber()) {
            return {};
        }
        const bool aFirst = a.AsDouble() <= b.AsDouble();
        return (element == "Min") == aFirst ? a : b;
    }
    if (!element.empty()) {
        return LookupElement(element, false);
    }
    Variant to = Variant::FromInt64(0);
    if (pointer != nullptr) {
        to = Required(ReadReferenced(pointer, std::string(), false));
    }
    return Convert(to);
}

void XEConverter::SetValue(Variant value) {
    if (Node() == nullptr) {
        return;
    }
    const Variant from = value.IsInt64() ? value : Variant::FromDouble(value.GetDouble());
    FormulaTerms terms = Terms("FROM", from);
    FormulaRecord record;
    record.formula = TextOf(Child("FormulaTo"));
    // The node behind takes the number in its own kind.
    WriteReferenced(Child("pValue"), Evaluate(record, terms));
}

Variant XEConverter::Evaluate(FormulaRecord& record, FormulaTerms& terms) const {
    // An IntConverter computes both directions in 64-bit integers, a Converter in floating point.
    if (NodeKind() == "IntConverter") {
        return Variant::FromInt64(EvaluateIntegerFormula(record, &terms));
    }
    return Variant::FromDouble(EvaluateFormula(record, &terms));
}

}  // namespace zembrak::CameraAPI::GenICam
