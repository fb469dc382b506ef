#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>

#include "ZembrakCameraAPI/GenICam/internal/NodeMapText.h"
#include "python/TypedObject.h"

// Conversions of the node map's NUL-terminated texts. The library keeps those texts in the description,
// the feature list or a handle, where a close or reload of the map, or the next call on the handle, from
// any thread, may free them; so each is copied under the node map's lock (CopiedText) and converted into
// a Python object afterwards.

namespace zembrak_python::GenICam {

using Text = std::optional<std::string>;

// Runs `call`, which returns a library text of `object` (a feature handle or a CameraInterface), without
// the interpreter lock and under the lock of the object's node map, and copies the text before that lock
// goes. Null gives no text. The interpreter lock is taken back only after the map's lock is gone, so a
// thread never waits for one while holding the other.
template <typename Object, typename Call>
Text CopiedText(Object* object, Call&& call) {
    pybind11::gil_scoped_release unlocked;
    return zembrak::CameraAPI::GenICam::NodeMapText::Of(*object, std::forward<Call>(call));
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
