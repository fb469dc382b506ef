#include "ZembrakCameraAPI/GenICam/internal/XEIntSwissKnife.h"

#include <tinyxml2.h>

#include <exception>

#include "ZembrakCameraAPI/GenICam/internal/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/internal/FormulaTerms.h"

namespace zembrak::CameraAPI::GenICam {

Variant XEIntSwissKnife::GetValue(std::string element, bool elementOnly) {
    if (Node() == nullptr) {
        return {};
    }
    if (elementOnly) {
        // The node behind the last variable answers for the declared element.
        Variant answer;
        for (const tinyxml2::XMLElement* variable = Node()->FirstChildElement("pVariable");
             variable != nullptr; variable = variable->NextSiblingElement("pVariable")) {
            if (variable->Attribute("Name") != nullptr) {
                answer = ReadReferenced(variable, element, true);
            }
        }
        return answer;
    }
    if (!element.empty()) {
        // A formula has no limits of its own; other elements are its declared ones.
        return LookupElement(element, false);
    }
    // A variable's node is read where the formula takes it; one without a value leaves the formula without
    // one.
    FormulaTerms terms(
        Node(),
        [this](const tinyxml2::XMLElement* pointer) { return ReadReferenced(pointer, std::string(), false); },
        false);
    FormulaRecord record;
    record.formula = TextOf(Child("Formula"));
    try {
        // A SwissKnife computes in floating point, an IntSwissKnife in 64-bit integers.
        if (NodeKind() == "SwissKnife") {
            return Variant::FromDouble(EvaluateFormula(record, &terms));
        }
        return Variant::FromInt64(EvaluateIntegerFormula(record, &terms));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace zembrak::CameraAPI::GenICam
