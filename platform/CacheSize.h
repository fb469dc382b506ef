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

    // The largest data or unified cache described under `cacheDir` (the layout of
    // /sys/devices/system/cpu/cpu0/cache: index*/level, type and size), nothing when none is.
    static std::optional<uint64_t> LastLevelIn(const std::string& cacheDir);
    // A size as the kernel writes it there: "32768K", "1M", or a number of bytes.
    static std::optional<uint64_t> ParseSize(std::string_view text);
};

}  // namespace zembrak::platform
