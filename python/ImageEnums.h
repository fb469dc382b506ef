#pragma once

#include <pybind11/pybind11.h>

namespace zembrak_python {

// PayloadType, FrameType, TriggerSource, PixelFormat, DebayerMethod, FileFormat, JpegScale and
// ThermalColorMap, in that order: the image part of the module-level enumerations.
void BindImageEnums(pybind11::module_& m);

}  // namespace zembrak_python
