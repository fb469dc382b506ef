/*
 * Turns the element's text into an integer representation constant, returned as an integer
 * Variant; the element name and flag passed by the caller play no part.
 */
#pragma once

#include "ZembrakCameraAPI/GenICam/internal/XESimpleType.h"

#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"

namespace zembrak::CameraAPI::GenICam {

// Representation name; unknown names (and "Linear") are linear.
class XEIntRepresentation_t : public XESimpleType {
public:
    using XESimpleType::XESimpleType;
    Variant GetValue(std::string /*element*/, bool /*elementOnly*/) override {
        const std::string text = TextOf(Node());
        // The names are compared in turn, exactly and with case, so "HexNumber" gives IR_HexNumber
        // while "hexnumber" runs through the whole chain to IR_Linear.
        return Variant::FromInt64(text == "Logarithmic"   ? IR_Logarithmic
                                  : text == "Boolean"     ? IR_Boolean
                                  : text == "PureNumber"  ? IR_PureNumber
                                  : text == "HexNumber"   ? IR_HexNumber
                                  : text == "IPV4Address" ? IR_IPV4Address
                                  : text == "MACAddress"  ? IR_MACAddress
                                                          : IR_Linear);
    }
};

}  // namespace zembrak::CameraAPI::GenICam
