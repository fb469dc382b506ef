#include "python/GenICam/AddressLocks.h"

#include <array>
#include <cstdint>

namespace zembrak_python::GenICam {

std::mutex& AddressLocks::For(const void* object) {
    static std::array<std::mutex, 64> locks;
    // Objects are at least 16-byte aligned; the bits above spread them over the table.
    return locks[(reinterpret_cast<std::uintptr_t>(object) >> 4) % locks.size()];
}

}  // namespace zembrak_python::GenICam
