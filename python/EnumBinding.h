#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>

#include "python/Docstrings.h"

namespace zembrak_python {

template <typename E>
struct EnumMember {
    const char* name;
    E value;
};

// Registers one library enumeration as a classic pybind11 enum_: members are reached only through
// their class, compare equal to plain integers and have no ordering or arithmetic. The members are
// added in list order, which is the order Python shows them in; the class text `doc` comes before the
// member list pybind11 appends.
template <typename E>
void BindEnum(pybind11::module_& scope, const char* name, const char* doc,
              std::span<const EnumMember<E>> members) {
    pybind11::enum_<E> type(scope, name, doc);
    for (const auto& member : members) {
        type.value(member.name, member.value);
    }
    // pybind11 makes both properties without a text of their own.
    type.attr("name").attr("__doc__") = doc::enums::kName;
    type.attr("value").attr("__doc__") = doc::enums::kValue;
}

template <typename E>
void BindEnum(pybind11::module_& scope, const char* name, const char* doc,
              std::initializer_list<EnumMember<E>> members) {
    BindEnum<E>(scope, name, doc, std::span<const EnumMember<E>>(members.begin(), members.size()));
}

}  // namespace zembrak_python
