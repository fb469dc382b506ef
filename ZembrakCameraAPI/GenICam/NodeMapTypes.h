#pragma once

#include <cstdint>

// Enumerations that describe node-map features. The feature handles return some of them; the rest
// describe registers and feature kinds for applications that inspect a description themselves.

namespace zembrak::CameraAPI::GenICam {

// Feature kinds travel as type texts inside the node map; this is the application's view of them.
enum FeatureType : int32_t {
    TUnknown = -1,
    TInteger = 0,
    TFloat = 1,
    TString = 2,
    TEnumeration = 3,
    TCommand = 4,
    TBoolean = 5,
    TRegister = 6,
    TCategory = 7,
};

// Access of a feature, unrelated to the camera connection's CameraAPI::AccessMode.
enum AccessMode : int32_t {
    RW = 0,
    RO = 1,
    WO = 2,
};

enum Visibility : int32_t {
    BEGINNER = 0,
    EXPERT = 1,
    GURU = 2,
    INVISIBLE = 3,
};

enum IntRepresentation : int32_t {
    IR_Linear = 0,
    IR_Logarithmic = 1,
    IR_Boolean = 2,
    IR_PureNumber = 3,
    IR_HexNumber = 4,
    IR_IPV4Address = 5,
    IR_MACAddress = 6,
};

enum FloatRepresentation : int32_t {
    FR_Linear = 0,
    FR_Logarithmic = 1,
    FR_PureNumber = 2,
};

enum IncMode : int32_t {
    IM_Linear = 0,
    IM_Step = 1,
    IM_List = 2,
};

// Byte order of a register; the public name keeps its historical spelling.
enum Endianess : int32_t {
    LittleEndian = 0,
    BigEndian = 1,
};

enum Sign : int32_t {
    Unsigned = 0,
    Signed = 1,
};

}  // namespace zembrak::CameraAPI::GenICam
