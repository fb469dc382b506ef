#pragma once

#include <sched.h>

namespace zembrak::platform {

// The processors this process may run on: the affinity mask of its main thread, which `taskset` at start,
// `taskset -p` on the process ID and a CPU-limited container set. A thread of the application pinned to
// one processor does not narrow it: the library's own threads started from such a thread use the
// process's processors all the same.
class ProcessorCount {
public:
    // The mask's count, at least 1.
    static int Usable();
    // The process's mask; where the main thread's cannot be read (it has ended, say), the calling thread's.
    // False only when neither can be read.
    static bool ProcessMask(cpu_set_t& set);
};

}  // namespace zembrak::platform
