#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <optional>
#include <string>

#include "python/GenICam/AddressLocks.h"
#include "python/TypedObject.h"

// Conversions of the node map's NUL-terminated texts. The library keeps those texts inside a handle or
// the node map, where the next call on it, from any thread, may replace them, so each is copied while
// the object's address lock is held (CopiedText) and converted into a Python object afterwards.

namespace zembrak_python::GenICam {

using Text = std::optional<std::string>;

// Runs `call`, which returns a library text kept in `object`, without the interpreter lock and under
// the object's address lock, and copies the text before that lock goes. Null gives no text.
template <typename Call>
Text CopiedText(const void* object, Call&& call) {
    pybind11::gil_scoped_release unlocked;
    const std::lock_guard guard(AddressLocks::For(object));
    const char* text = call();
    return text != nullptr ? Text(text) : std::nullopt;
}

// None without a text, else a str decoded as strict UTF-8 (UnicodeDecodeError on bad bytes).
inline OptionalStr TextOrNone(const Text& text) {
    if (!text) {
        return OptionalStr(pybind11::none());
    }
    PyObject* result = PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<OptionalStr>(result);
}

// For texts that live as long as the object and never change (a handle's name and kind texts).
inline OptionalStr TextOrNone(const char* text) {
    return TextOrNone(text != nullptr ? Text(text) : std::nullopt);
}

// None without a text, else the raw bytes up to the terminating NUL, never decoded.
inline OptionalBytes BytesOrNone(const Text& text) {
    if (!text) {
        return OptionalBytes(pybind11::none());
    }
    PyObject* result = PyBytes_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<OptionalBytes>(result);
}

}  // namespace zembrak_python::GenICam
