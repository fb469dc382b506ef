#include <string>

#include "ZembrakCameraAPI/Error.h"
#include "python/Docstrings.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

using zembrak::CameraAPI::Error;
using zembrak::CameraAPI::ErrorType;

// The ErrorType member's name of the code, or nothing for a code no member has (pybind11 names such a
// value "???").
std::string CodeName(int code) {
    auto name = py::cast<std::string>(py::cast(static_cast<ErrorType>(code)).attr("name"));
    return name == "???" ? std::string() : name;
}

std::string Description(Error& error) {
    const char* text = error.GetDescription();
    return text != nullptr ? text : "";
}

std::string Repr(Error& error) {
    const int code = error.GetType();
    const std::string name = CodeName(code);
    const std::string number = std::to_string(code);
    return "<Error " + (name.empty() ? number : name + " (" + number + ")") + ": " + Description(error) + ">";
}

std::string Str(Error& error) {
    const int code = error.GetType();
    const std::string name = CodeName(code);
    return (name.empty() ? std::to_string(code) : name) + ": " + Description(error);
}

}  // namespace

void BindError(py::module_& m) {
    // No comparison of its own: Python code compares get_type() values.
    py::class_<Error>(m, "Error", doc::error::kClass)
        .def(py::init<>(), doc::error::kInit)
        .def(py::init<const ErrorType&>(), doc::error::kInitType)
        .def(py::init<const Error&>(), doc::error::kInitCopy)
        .def("get_type", &Error::GetType, doc::error::kGetType)
        .def("get_description", &Error::GetDescription, doc::error::kGetDescription)
        .def("__repr__", &Repr, doc::error::kRepr)
        .def("__str__", &Str, doc::error::kStr);
}

}  // namespace zembrak_python
