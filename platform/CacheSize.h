#pragma once

#include <cstdint>

namespace zembrak::platform {

// The size of the processor's last-level data cache, as the C library reports it (the level-3 cache,
// else the level-2), or 8 MiB where it reports neither (some virtual machines and processors).
class CacheSize {
public:
    static uint64_t LastLevel();
};

}  // namespace zembrak::platform
