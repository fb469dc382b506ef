/*
 * Passes one counted reference from owner to owner so that it is released once: a move empties its
 * source, and Reset on an empty object releases nothing.
 */
#include "gentl/core/ModuleRef.h"

#include <utility>

#include "gentl/core/HandleTable.h"

namespace zembrak::GenTL {

ModuleRef::~ModuleRef() {
    Reset();
}

ModuleRef::ModuleRef(ModuleRef&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      handle_(std::exchange(other.handle_, 0)),
      object_(std::exchange(other.object_, nullptr)) {}

ModuleRef& ModuleRef::operator=(ModuleRef&& other) noexcept {
    if (this != &other) {
        // Overwriting a held reference without releasing it would leave Remove or Close waiting
        // forever.
        Reset();
        table_ = std::exchange(other.table_, nullptr);
        handle_ = std::exchange(other.handle_, 0);
        object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
}

void ModuleRef::Reset() {
    if (table_ != nullptr && object_ != nullptr) {
        table_->Release(handle_);
    }
    table_ = nullptr;
    handle_ = 0;
    object_ = nullptr;
}

}  // namespace zembrak::GenTL
