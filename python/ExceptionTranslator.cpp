// Turns the node map's Exception into the package's ZembrakException when it leaves a bound call.

#include <cstring>
#include <exception>

#include "ZembrakCameraAPI/Exception.h"
#include "python/Registration.h"

namespace py = pybind11;

namespace zembrak_python {
namespace {

void TranslateCameraAPIException(std::exception_ptr pending) {
    if (!pending) {
        return;
    }
    try {
        std::rethrow_exception(pending);
    } catch (const zembrak::CameraAPI::Exception& caught) {
        py::gil_scoped_acquire gil;
        // What() is not const; a copy keeps the caught object untouched.
        zembrak::CameraAPI::Exception exception(caught);
        // Looked up anew every time, so a replaced or reloaded package module is honoured.
        py::object exceptionClass =
            py::module_::import("ZembrakCameraAPI.Exception").attr("ZembrakException");
        py::object errorType = py::cast(exception.Type());
        // The library cuts long messages at a byte count, possibly inside a UTF-8 sequence; such a
        // message must still arrive, so undecodable bytes become replacement characters.
        const char* text = exception.What();
        auto message =
            py::reinterpret_steal<py::object>(PyUnicode_DecodeUTF8(text, std::strlen(text), "replace"));
        if (!message) {
            throw py::error_already_set();
        }
        py::object instance = exceptionClass(message, py::arg("error_type") = errorType);
        PyErr_SetObject(exceptionClass.ptr(), instance.ptr());
    }
}

}  // namespace

void RegisterCameraAPIExceptionTranslator() {
    // pybind11 puts it at the front of its process-wide list, ahead of its built-in translation.
    py::register_exception_translator(&TranslateCameraAPIException);
}

}  // namespace zembrak_python
