#pragma once

#include <cstdint>

namespace zembrak::GenTL {

class Base;
class HandleTable;

// A module found through the handle table, held for as long as this object lives: the table does not
// let a module it has handed out go (Remove and Close wait for it), so the pointer stays valid even when
// another thread closes the handle meanwhile. Hold one only for the operation at hand; a thread must not
// close a module while it holds a reference to it.
class ModuleRef {
public:
    ModuleRef() = default;
    ~ModuleRef();
    ModuleRef(ModuleRef&& other) noexcept;
    ModuleRef& operator=(ModuleRef&& other) noexcept;
    ModuleRef(const ModuleRef&) = delete;
    ModuleRef& operator=(const ModuleRef&) = delete;

    Base* get() const { return object_; }
    Base* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Lets the module go before the end of the scope.
    void Reset();

private:
    friend class HandleTable;
    ModuleRef(const HandleTable* table, uint64_t handle, Base* object)
        : table_(table), handle_(handle), object_(object) {}

    const HandleTable* table_ = nullptr;
    uint64_t handle_ = 0;
    Base* object_ = nullptr;
};

}  // namespace zembrak::GenTL
