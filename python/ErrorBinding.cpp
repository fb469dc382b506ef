#include "ZembrakCameraAPI/Error.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

void BindError(py::module_& m) {
    using zembrak::CameraAPI::Error;
    using zembrak::CameraAPI::ErrorType;
    // No comparison or text conversion of its own: Python code compares get_type() values.
    py::class_<Error>(m, "Error")
        .def(py::init<>())
        .def(py::init<const ErrorType&>())
        .def(py::init<const Error&>())
        .def("get_type", &Error::GetType)
        .def("get_description", &Error::GetDescription);
}

}  // namespace zembrak_python
