// The module ZembrakCameraAPI._test_hooks, built only with the tests and never installed: functions
// for the test suite that reach the exception translation and the version check, which no public call
// can drive on demand. Importing it loads _native first, whose translator then handles the exceptions
// thrown here (pybind11 keeps one translator list for all modules of the interpreter).

#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "ZembrakCameraAPI/Exception.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {

namespace {

void BindInternalTestHooks(py::module_& m) {
    using zembrak::CameraAPI::ErrorType;
    using zembrak::CameraAPI::Exception;
    m.def(
        "_test_raise",
        [](int32_t code, const std::optional<std::string>& message) {
            throw Exception(static_cast<ErrorType>(code), message ? message->c_str() : nullptr);
        },
        py::arg("code"), py::arg("message") = py::none());
    m.def("_test_raise_out_of_range", [](const std::string& what) { throw std::out_of_range(what); });
    m.def("_test_interpreter_version_matches",
          [](const std::string& version) { return InterpreterVersionMatches(version.c_str()); });
    m.def("_test_built_for_python_version", [] { return std::string(BuiltForPythonVersion()); });
}

}  // namespace

}  // namespace zembrak_python

PYBIND11_MODULE(_test_hooks, m) {
    py::module_::import("ZembrakCameraAPI._native");
    zembrak_python::BindInternalTestHooks(m);
}
