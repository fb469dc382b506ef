#pragma once

namespace zembrak::platform {

// Processors this process may run on: the affinity mask's count (so a process started under taskset or
// in a CPU-limited container sees its share), at least 1.
class ProcessorCount {
public:
    static int Usable();
};

}  // namespace zembrak::platform
