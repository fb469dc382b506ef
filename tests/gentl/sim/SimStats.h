#pragma once

#include <atomic>

namespace zembrak::GenTL::sim {

// What the simulated family did, for tests to assert on.
struct SimStats {
    std::atomic<int> devicesOpened{0};
    std::atomic<int> devicesClosed{0};
    std::atomic<int> devicesDestroyed{0};
};

}  // namespace zembrak::GenTL::sim
