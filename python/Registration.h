#pragma once

#include <pybind11/pybind11.h>

// The registration steps of the extension module, run once per interpreter in the order of
// RegisterModuleContents. Each takes the _native module; steps that fill the GenICam submodule
// find it through the module's attribute "GenICam".

namespace zembrak_python {

void BindEnums(pybind11::module_& m);
pybind11::module_ CreateGenICamSubmodule(pybind11::module_& m);
void BindGenICamEnums(pybind11::module_& m);
void BindFeatureHandle(pybind11::module_& m);
void BindFeatureClasses(pybind11::module_& m);
void BindError(pybind11::module_& m);
void RegisterCameraAPIExceptionTranslator();
void BindPixelFormatUtil(pybind11::module_& m);
void BindThermalUtil(pybind11::module_& m);
void BindStatistics(pybind11::module_& m);
void BindImage(pybind11::module_& m);
void BindH264Decoder(pybind11::module_& m);
void BindH265Decoder(pybind11::module_& m);
void BindJPEGDecoder(pybind11::module_& m);
void BindCameraInfo(pybind11::module_& m);
void BindHandle(pybind11::module_& m);
void BindCamera(pybind11::module_& m);
void BindCameraInterface(pybind11::module_& m);
void BindDeviceManager(pybind11::module_& m);

// The whole sequence above, in its fixed order.
void RegisterModuleContents(pybind11::module_& m);

// True when the interpreter's version text belongs to the Python release the module was built for.
bool InterpreterVersionMatches(const char* version);

// "major.minor" of the Python the module was built for.
const char* BuiltForPythonVersion();

}  // namespace zembrak_python
