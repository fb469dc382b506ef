/*
 * Publishes the GenICam enumerations to Python inside the GenICam submodule instead of at module
 * level. Each BindEnum call pairs the names that Python code sees with the library's constants and
 * attaches a docstring. The calls share nothing but the submodule, so their order matters only to
 * bindings that need one of these types registered first.
 */
#include "ZembrakCameraAPI/GenICam/NodeMapTypes.h"
#include "python/EnumBinding.h"
#include "python/GenICam/Docstrings.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

void BindGenICamEnums(py::module_& m) {
    namespace gc = zembrak::CameraAPI::GenICam;
    namespace docs = GenICam::doc::enums;
    // The submodule must already be an attribute of m, because it is looked up here and not
    // created. If it is missing, the lookup raises AttributeError and nothing below is bound.
    auto genicam = m.attr("GenICam").cast<py::module_>();

    // Names and constants are matched by hand: a constant of another enumeration does not convert
    // to the template argument's type, but a swapped pair such as "RO" with gc::WO would compile
    // and mislead Python callers.
    BindEnum<gc::FeatureType>(genicam, "FeatureType", docs::kFeatureType,
                              {{"TUnknown", gc::TUnknown},
                               {"TInteger", gc::TInteger},
                               {"TFloat", gc::TFloat},
                               {"TString", gc::TString},
                               {"TEnumeration", gc::TEnumeration},
                               {"TCommand", gc::TCommand},
                               {"TBoolean", gc::TBoolean},
                               {"TRegister", gc::TRegister},
                               {"TCategory", gc::TCategory}});
    BindEnum<gc::AccessMode>(genicam, "AccessMode", docs::kAccessMode,
                             {{"RW", gc::RW}, {"RO", gc::RO}, {"WO", gc::WO}});
    BindEnum<gc::Visibility>(genicam, "Visibility", docs::kVisibility,
                             {{"BEGINNER", gc::BEGINNER},
                              {"EXPERT", gc::EXPERT},
                              {"GURU", gc::GURU},
                              {"INVISIBLE", gc::INVISIBLE}});
    BindEnum<gc::IntRepresentation>(genicam, "IntRepresentation", docs::kIntRepresentation,
                                    {{"IR_Linear", gc::IR_Linear},
                                     {"IR_Logarithmic", gc::IR_Logarithmic},
                                     {"IR_Boolean", gc::IR_Boolean},
                                     {"IR_PureNumber", gc::IR_PureNumber},
                                     {"IR_HexNumber", gc::IR_HexNumber},
                                     {"IR_IPV4Address", gc::IR_IPV4Address},
                                     {"IR_MACAddress", gc::IR_MACAddress}});
    BindEnum<gc::FloatRepresentation>(genicam, "FloatRepresentation", docs::kFloatRepresentation,
                                      {{"FR_Linear", gc::FR_Linear},
                                       {"FR_Logarithmic", gc::FR_Logarithmic},
                                       {"FR_PureNumber", gc::FR_PureNumber}});
    BindEnum<gc::IncMode>(genicam, "IncMode", docs::kIncMode,
                          {{"IM_Linear", gc::IM_Linear}, {"IM_Step", gc::IM_Step}, {"IM_List", gc::IM_List}});
    // The strings are part of the Python interface, so respelling one breaks scripts that use it.
    BindEnum<gc::Endianess>(genicam, "Endianess", docs::kEndianess,
                            {{"LittleEndian", gc::LittleEndian}, {"BigEndian", gc::BigEndian}});
    BindEnum<gc::Sign>(genicam, "Sign", docs::kSign, {{"Unsigned", gc::Unsigned}, {"Signed", gc::Signed}});
}

}  // namespace zembrak_python
