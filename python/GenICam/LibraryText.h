#pragma once

#include <pybind11/pybind11.h>

// Conversions of the node map's NUL-terminated texts. The library keeps those texts inside a handle or
// the loaded description, where the next call may change them, so each is copied into a new Python
// object before the bound method returns.

namespace zembrak_python::GenICam {

// None for a null text, else a str decoded as strict UTF-8 (UnicodeDecodeError on bad bytes).
inline pybind11::object TextOrNone(const char* text) {
    if (text == nullptr) {
        return pybind11::none();
    }
    PyObject* result = PyUnicode_FromString(text);
    if (result == nullptr) {
        if (PyErr_Occurred()) {
            throw pybind11::error_already_set();
        }
        pybind11::pybind11_fail("Could not allocate string object!");
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// None for a null text, else the raw bytes up to the terminating NUL, never decoded.
inline pybind11::object BytesOrNone(const char* text) {
    if (text == nullptr) {
        return pybind11::none();
    }
    PyObject* result = PyBytes_FromString(text);
    if (result == nullptr) {
        if (PyErr_Occurred()) {
            throw pybind11::error_already_set();
        }
        pybind11::pybind11_fail("Could not allocate bytes object!");
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

}  // namespace zembrak_python::GenICam
