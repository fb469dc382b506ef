#include "ZembrakCameraAPI/GenICam/XEIntSwissKnife.h"

#include <tinyxml2.h>

#include <exception>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"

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
    FormulaRecord record;
    record.formula = TextOf(Child("Formula"));
    for (const tinyxml2::XMLElement* variable = Node()->FirstChildElement("pVariable"); variable != nullptr;
         variable = variable->NextSiblingElement("pVariable")) {
        const char* name = variable->Attribute("Name");
        if (name == nullptr) {
            continue;
        }
        const Variant value = ReadReferenced(variable, std::string(), false);
        if (value.IsEmpty() || !SubstituteVariableValue(record.formula, name, value)) {
            return {};
        }
    }
    try {
        // A SwissKnife computes in floating point, an IntSwissKnife in 64-bit integers.
        if (NodeKind() == "SwissKnife") {
            return Variant::FromDouble(EvaluateFormula(record));
        }
        return Variant::FromInt64(EvaluateIntegerFormula(record));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace zembrak::CameraAPI::GenICam
