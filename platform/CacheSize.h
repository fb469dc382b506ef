#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zembrak::platform {

// The size of the processor's last-level data cache, as one processor sees it.
class CacheSize {
public:
    // The kernel's description of the first processor's caches (each cache once, with the processors
    // that share it), else what the C library reports (the level-3 cache, else the level-2), else 8 MiB
    // (some virtual machines and processors report neither). The C library's answer comes second because on
    // some processors it is the sum over the package: on AMD EPYC processors it counts the level-3 caches
    // of every core complex (256 MiB on a 64-core Zen 3), while each core reaches only its own (32 MiB).
    static uint64_t LastLevel();
    // The level-2 cache the same way, else 256 KiB. On the processors of this century each core has one
    // to itself (or shares it with its second thread).
    static uint64_t SecondLevel();

    // The data or unified cache of `level` described under `cacheDir` (the layout of
    // /sys/devices/system/cpu/cpu0/cache: index*/level, type and size), the highest level's for 0;
    // nothing when none is.
    static std::optional<uint64_t> LevelIn(const std::string& cacheDir, int level);
    // A size as the kernel writes it there: "32768K", "1M", or a number of bytes.
    static std::optional<uint64_t> ParseSize(std::string_view text);
};

}  // namespace zembrak::platform
