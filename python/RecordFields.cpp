/*
 * Connects Python values with fixed-size byte fields of native records. The property setters
 * declared in the header end here: a value becomes a byte vector or a text view, its length is
 * compared with the field, and then it is copied. The type caster at the end feeds the byte-array
 * setters and judges types and item ranges, leaving the count to CheckFixedArrayLength.
 */
#include "python/RecordFields.h"

#include <Python.h>

namespace py = pybind11;

namespace zembrak_python {

void CheckFixedArrayLength(const std::vector<uint8_t>& values, unsigned char* destination, std::size_t count,
                           const std::string& fieldName) {
    if (values.size() != count) {
        throw py::value_error(fieldName + " must contain exactly " + std::to_string(count) + " values");
    }
    std::memcpy(destination, values.data(), count);
}

void CopyFixedString(std::string_view bytes, char* destination, std::size_t size,
                     const std::string& fieldName) {
    // An equal length is refused too, so at least one zero ends the text: a 16-byte field takes up
    // to 15 bytes.
    if (bytes.size() >= size) {
        throw py::value_error(fieldName + " must be shorter than " + std::to_string(size) + " bytes");
    }
    // Cleared first, so a shorter text leaves nothing of a longer one behind.
    std::memset(destination, 0, size);
    std::memcpy(destination, bytes.data(), bytes.size());
}

void CopyUserDefinedName(const py::bytes& value, char* destination, const std::string& fieldName) {
    char* data = nullptr;
    Py_ssize_t length = 0;
    // Asking for the length lets embedded zero bytes through; without the length pointer Python
    // raises on them. The data pointer refers to the buffer inside value, so it must not outlive
    // it.
    if (PyBytes_AsStringAndSize(value.ptr(), &data, &length) != 0) {
        throw py::error_already_set();
    }
    CopyFixedString(std::string_view(data, static_cast<std::size_t>(length)), destination, 16, fieldName);
}

std::string_view FieldText(const char* field, std::size_t size) {
    // A field with no zero byte gives a view of all its bytes. The view points into the record and
    // copies nothing.
    return std::string_view(field, strnlen(field, size));
}

std::string FieldName(const py::handle& cls, const char* property) {
    return py::cast<std::string>(cls.attr("__name__")) + "." + property;
}

}  // namespace zembrak_python

namespace pybind11::detail {

namespace {

// Iterables that are no sequence but are taken through tuple() first.
bool IsTupleConvertible(handle source) {
    PyObject* object = source.ptr();
    return PyAnySet_Check(object) || PyGen_Check(object) || PyDictKeys_Check(object) ||
           PyDictValues_Check(object) || PyDictItems_Check(object) ||
           PyObject_TypeCheck(object, &PyMap_Type) || PyObject_TypeCheck(object, &PyZip_Type);
}

}  // namespace

bool type_caster<zembrak_python::ByteValues>::load(handle source, bool convert) {
    // Both types also pass the sequence test below, so they have to be turned away first.
    if (!source || isinstance<str>(source) || isinstance<bytes>(source)) {
        return false;
    }
    object items;
    if (isinstance<sequence>(source)) {
        items = reinterpret_borrow<object>(source);
    } else if (IsTupleConvertible(source)) {
        // This runs the iterable to its end, so a generator is used up even when one of its items
        // is refused later.
        PyObject* tupled = PySequence_Tuple(source.ptr());
        if (tupled == nullptr) {
            // A generator that raises is a value this field cannot take, like any other refused one.
            PyErr_Clear();
            return false;
        }
        items = reinterpret_steal<object>(tupled);
    } else {
        return false;
    }
    make_caster<std::vector<uint8_t>> bytes;
    if (!bytes.load(items, convert)) {
        return false;
    }
    value.values = cast_op<std::vector<uint8_t>&&>(std::move(bytes));
    return true;
}

}  // namespace pybind11::detail
