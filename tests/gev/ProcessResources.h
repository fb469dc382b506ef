#pragma once

#include <cstddef>
#include <filesystem>

namespace zembrak::testing {

// What the test process holds right now, to show that a camera left nothing behind.
inline std::size_t EntriesOf(const char* directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++n;
    }
    return n;
}

inline std::size_t ThreadCount() {
    return EntriesOf("/proc/self/task");
}

inline std::size_t DescriptorCount() {
    return EntriesOf("/proc/self/fd");
}

}  // namespace zembrak::testing
