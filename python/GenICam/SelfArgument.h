#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace zembrak_python::GenICam {

// A library member operation as a function taking its object by reference. pybind11 hands a bound
// member pointer a null object when the method is called through its class with None (for example
// ITypeBase.is_valid(None)); a reference parameter instead makes pybind11 refuse None with its
// standard TypeError before the library is reached.
template <typename Class, typename Result, typename... Args>
auto Checked(Result (Class::*method)(Args...)) {
    return
        [method](Class& self, Args... args) -> Result { return (self.*method)(std::forward<Args>(args)...); };
}

}  // namespace zembrak_python::GenICam
