#include "ZembrakCameraAPI/GenICam/XEIntSwissKnife.h"

#include <tinyxml2.h>

#include <exception>

#include "ZembrakCameraAPI/GenICam/FormulaEvaluator.h"
#include "ZembrakCameraAPI/GenICam/FormulaRecord.h"
#include "ZembrakCameraAPI/GenICam/FormulaSubstitution.h"
#include "ZembrakCameraAPI/GenICam/NumberText.h"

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
    FormulaRecord record;
    record.formula = TextOf(Child("Formula"));
    for (const tinyxml2::XMLElement* variable = Node()->FirstChildElement("pVariable"); variable != nullptr;
         variable = variable->NextSiblingElement("pVariable")) {
        const char* name = variable->Attribute("Name");
        if (name == nullptr) {
            continue;
        }
        const Variant value = ReadReferenced(variable, std::string(), false);
        if (value.IsEmpty()) {
            return {};
        }
        if (!SubstituteVariable(record.formula, name, std::to_string(value.GetInt64()))) {
            return {};
        }
    }
    try {
        return Variant::FromInt64(TruncateToInt64(EvaluateFormula(record)));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace zembrak::CameraAPI::GenICam
