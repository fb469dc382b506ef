// Registration steps whose classes are not bound yet. They keep their place in the fixed sequence so
// that binding a class later only means moving its step into a source file of its own.

#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

void BindStatistics(py::module_&) {}
void BindH264Decoder(py::module_&) {}
void BindH265Decoder(py::module_&) {}
void BindCamera(py::module_&) {}

}  // namespace zembrak_python
