/*
 * Turns the element's text into a representation constant, returned as an integer Variant whatever
 * element name or flag the caller passes.
 */
#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"

namespace zembrak::CameraAPI::GenICam {

// Representation name; unknown names (and "Linear") are linear.
class XEFloatRepresentation_t : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        // The comparison is exact and case-sensitive, so "logarithmic" ends up as FR_Linear.
        return Variant::FromInt64(text == "Logarithmic"  ? FR_Logarithmic
                                  : text == "PureNumber" ? FR_PureNumber
                                                         : FR_Linear);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
