#pragma once

#include <cstdint>
#include <span>

namespace zembrak::fuzzing {

// Stops the harness where a parser hands back a view that reaches outside the bytes it parsed. An empty
// view may point anywhere: it reads nothing.
inline void Inside(std::span<const uint8_t> part, std::span<const uint8_t> whole) {
    if (!part.empty() &&
        (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size())) {
        __builtin_trap();
    }
}

}  // namespace zembrak::fuzzing
