#include "platform/ProcessorCount.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace zembrak::platform {

int ProcessorCount::Usable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(CPU_COUNT(&set), 1);
    }
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace zembrak::platform
