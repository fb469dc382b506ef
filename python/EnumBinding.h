#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <span>

namespace zembrak_python {

template <typename E>
struct EnumMember {
    const char* name;
    E value;
};

// Registers one library enumeration as a classic pybind11 enum_: members are reached only through
// their class, compare equal to plain integers and have no ordering or arithmetic. The members are
// added in list order, which is the order Python shows them in.
template <typename E>
void BindEnum(pybind11::module_& scope, const char* name, std::span<const EnumMember<E>> members) {
    pybind11::enum_<E> type(scope, name);
    for (const auto& member : members) {
        type.value(member.name, member.value);
    }
}

template <typename E>
void BindEnum(pybind11::module_& scope, const char* name, std::initializer_list<EnumMember<E>> members) {
    BindEnum<E>(scope, name, std::span<const EnumMember<E>>(members.begin(), members.size()));
}

}  // namespace zembrak_python
