#pragma once

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>

#include "tests/support/ProcStat.h"

namespace zembrak::testing {

// What the test process holds right now, to show that a camera left nothing behind.
inline std::size_t EntriesOf(const char* directory) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++n;
    }
    return n;
}

// Whether a thread of this process still runs: neither gone nor on its way out. The kernel lists a thread
// until it is reaped, and a join returns before that (it wakes when the ending thread lets go of the
// process's memory, after the thread has marked itself exiting), so on a busy machine a joined thread can
// still be listed for a moment.
inline bool ThreadLives(const std::filesystem::path& task) {
    // State, ppid, pgrp, session, tty and tpgid come before the flags.
    std::istringstream fields(zembrak::test::TaskStatFields((task / "stat").string()));
    std::string skipped;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) {
        fields >> skipped;
    }
    if (!(fields >> flags)) {
        return false;
    }
    constexpr unsigned long kExiting = 0x4;  // PF_EXITING
    return (flags & kExiting) == 0;
}

// The threads of this process that still run.
inline std::size_t ThreadCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        n += ThreadLives(entry.path()) ? 1 : 0;
    }
    return n;
}

inline std::size_t DescriptorCount() {
    return EntriesOf("/proc/self/fd");
}

}  // namespace zembrak::testing
