// Registration steps whose classes are not bound yet. They keep their place in the fixed sequence so
// that binding a class later only means moving its step into a source file of its own.

#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

void BindFeatureHandle(py::module_&) {}
void BindFeatureClasses(py::module_&) {}
void BindCameraInterface(py::module_&) {}

}  // namespace zembrak_python
