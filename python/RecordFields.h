#pragma once

// Properties over the fixed-size fields of the information records. Every check runs before the first
// byte is written, so a refused value never leaves a field half changed. A field is addressed through a
// member pointer and seen as the bytes of that member, in the order they sit in memory: nothing here
// reorders or interprets them.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "python/Docstrings.h"
#include "python/TypedObject.h"

namespace zembrak_python {

// The values assigned to a byte-array field, already converted to 0..255 each.
struct ByteValues {
    std::vector<uint8_t> values;
};

// Length check and copy of a byte-array field: exactly `count` values, else ValueError
// "<field> must contain exactly <count> values".
void CheckFixedArrayLength(const std::vector<uint8_t>& values, unsigned char* destination, std::size_t count,
                           const std::string& fieldName);

// Length check, clearing and copy of a text field of `size` bytes: fewer than `size` bytes (room for the
// terminating zero), else ValueError "<field> must be shorter than <size> bytes". Embedded zero bytes are
// copied as they come.
void CopyFixedString(std::string_view bytes, char* destination, std::size_t size,
                     const std::string& fieldName);

// The 16-byte user-defined name, which Python handles as raw bytes.
void CopyUserDefinedName(const pybind11::bytes& value, char* destination, const std::string& fieldName);

// The text of a field up to its first zero byte, never past the field's end.
std::string_view FieldText(const char* field, std::size_t size);

// "<Class>.<property>", the prefix of every message about a field.
std::string FieldName(const pybind11::handle& cls, const char* property);

// A field of N unsigned bytes, read as a new list and assigned from a sequence of N integers. `doc` says
// what the field holds; the rule above is added to it.
template <typename Record, typename Owner, typename Member>
void AddByteArrayProperty(pybind11::class_<Record>& cls, const char* name, Member Owner::*member,
                          const char* doc) {
    const std::string fieldName = FieldName(cls, name);
    cls.def_property(
        name,
        [member](const Record& record) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&(record.*member));
            pybind11::list out(sizeof(Member));
            for (std::size_t i = 0; i < sizeof(Member); ++i) {
                out[i] = pybind11::int_(bytes[i]);
            }
            return TypedObject<"List[int]", pybind11::list>(std::move(out));
        },
        [member, fieldName](Record& record, const ByteValues& value) {
            CheckFixedArrayLength(value.values, reinterpret_cast<unsigned char*>(&(record.*member)),
                                  sizeof(Member), fieldName);
        },
        (std::string(doc) + doc::records::kArrayNote).c_str());
}

// A zero-terminated text field, read as str (strict UTF-8) and assigned from str, bytes or bytearray.
template <typename Record, typename Owner, std::size_t N>
void AddTextProperty(pybind11::class_<Record>& cls, const char* name, char (Owner::*member)[N],
                     const char* doc) {
    const std::string fieldName = FieldName(cls, name);
    cls.def_property(
        name,
        [member](const Record& record) {
            const std::string_view text = FieldText(record.*member, N);
            return pybind11::str(text.data(), text.size());
        },
        [member, fieldName](Record& record, const std::string& value) {
            CopyFixedString(value, record.*member, N, fieldName);
        },
        (std::string(doc) + doc::records::kTextNote).c_str());
}

// The user-defined name: bytes in, bytes out, never decoded.
template <typename Record, typename Owner>
void AddByteTextProperty(pybind11::class_<Record>& cls, const char* name, char (Owner::*member)[16],
                         const char* doc) {
    const std::string fieldName = FieldName(cls, name);
    cls.def_property(
        name,
        [member](const Record& record) {
            const std::string_view text = FieldText(record.*member, 16);
            return pybind11::bytes(text.data(), text.size());
        },
        [member, fieldName](Record& record, const pybind11::bytes& value) {
            CopyUserDefinedName(value, record.*member, fieldName);
        },
        doc);
}

}  // namespace zembrak_python

namespace pybind11::detail {

// Accepts what a list of small integers can reasonably come from: any sequence except str and bytes, and
// the iterables that only become one through tuple() (sets, generators, dictionary views, map and zip).
// Each item goes through the standard unsigned 8-bit conversion, so floats and values outside 0..255 are
// refused as incompatible arguments.
template <>
struct type_caster<zembrak_python::ByteValues> {
    PYBIND11_TYPE_CASTER(zembrak_python::ByteValues, const_name("Sequence[int]"));

    bool load(handle source, bool convert);
};

}  // namespace pybind11::detail
