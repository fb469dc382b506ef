#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace zembrak_python {

// A type text as a template argument.
template <std::size_t N>
struct SignatureText {
    constexpr SignatureText(const char (&text)[N]) { std::copy_n(text, N, chars); }
    char chars[N];
};

// A Python object that passes through the binding unchanged, and whose signature names what the binding
// knows of it instead of "object": a result the binding builds itself ("Optional[str]"), or an argument it
// checks itself. The text is written as pybind11 writes types (Optional[...], Callable[...], classes by
// their full Python name), so the stub generator reads it like every other signature. Arguments accept
// whatever Base accepts; the check and the refusal stay with the function.
template <SignatureText Text, typename Base = pybind11::object>
class TypedObject : public Base {
public:
    using Base::Base;
    TypedObject() = default;
    TypedObject(Base&& object) : Base(std::move(object)) {}

    static bool check_(pybind11::handle h) {
        if constexpr (std::is_same_v<Base, pybind11::object>) {
            return h.ptr() != nullptr;
        } else {
            return pybind11::isinstance<Base>(h);
        }
    }
};

// A text that may be absent: None or str, None or bytes.
using OptionalStr = TypedObject<"Optional[str]">;
using OptionalBytes = TypedObject<"Optional[bytes]">;

}  // namespace zembrak_python

namespace pybind11::detail {

template <zembrak_python::SignatureText Text, typename Base>
struct handle_type_name<zembrak_python::TypedObject<Text, Base>> {
    static constexpr auto name = const_name(Text.chars);
};

}  // namespace pybind11::detail
