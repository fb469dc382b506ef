/*
 * Registers the Python class for tree positions, which offers a single read-only property and
 * cannot be constructed from Python.
 */
#include "python/GenICam/Docstrings.h"
#include "python/GenICam/FeatureHandleWrapper.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

void BindFeatureHandle(py::module_& m) {
    // The submodule must already be an attribute of the module; otherwise this lookup raises.
    auto genicam = m.attr("GenICam").cast<py::module_>();
    // No constructor: handles come only from CameraInterface navigation.
    py::class_<GenICam::FeatureHandleWrapper>(genicam, "FeatureHandle", GenICam::doc::handle::kClass)
        .def_property_readonly(
            "is_valid", [](const GenICam::FeatureHandleWrapper& self) { return self.IsValid(); },
            GenICam::doc::handle::kIsValid);
}

}  // namespace zembrak_python
