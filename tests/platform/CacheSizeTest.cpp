#include "platform/CacheSize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace zembrak::platform {
namespace {

// One cache as the kernel describes it under /sys/devices/system/cpu/cpuN/cache.
void WriteCache(const std::filesystem::path& dir, int index, int level, const char* type, const char* size) {
    const std::filesystem::path at = dir / ("index" + std::to_string(index));
    std::filesystem::create_directories(at);
    std::ofstream(at / "level") << level << "\n";
    std::ofstream(at / "type") << type << "\n";
    std::ofstream(at / "size") << size << "\n";
}

TEST(CacheSize, ParsesTheKernelsSizes) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"32768K", uint64_t{32} << 20},
        {"32768K\n", uint64_t{32} << 20},
        {"1M", uint64_t{1} << 20},
        {"2G", uint64_t{2} << 30},
        {"4096", 4096},
        {"0K", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"12X", std::nullopt},
        {"-5K", std::nullopt},
        {"99999999999999999999G", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CacheSize::ParseSize(c.text), c.bytes) << c.text;
    }
}

TEST(CacheSize, TakesTheDataCacheOfALevelOrTheHighest) {
    // A Zen 3 core complex as a virtual machine's kernel describes it: the level-3 cache that the core
    // shares, not the whole package's that the C library reports.
    TempDir dir;
    WriteCache(dir.path(), 0, 1, "Data", "32K");
    WriteCache(dir.path(), 1, 1, "Instruction", "32K");
    WriteCache(dir.path(), 2, 2, "Unified", "512K");
    WriteCache(dir.path(), 3, 3, "Unified", "32768K");
    EXPECT_EQ(CacheSize::LevelIn(dir.path().string(), 0), uint64_t{32} << 20);
    EXPECT_EQ(CacheSize::LevelIn(dir.path().string(), 2), uint64_t{512} << 10);
    EXPECT_EQ(CacheSize::LevelIn(dir.path().string(), 1), uint64_t{32} << 10);
    EXPECT_EQ(CacheSize::LevelIn(dir.path().string(), 4), std::nullopt);

    // An instruction cache above the data caches does not count, nor does a cache whose size cannot be read.
    TempDir odd;
    WriteCache(odd.path(), 0, 1, "Data", "48K");
    WriteCache(odd.path(), 1, 2, "Unified", "2M");
    WriteCache(odd.path(), 2, 3, "Instruction", "64M");
    WriteCache(odd.path(), 3, 4, "Unified", "unknown");
    std::filesystem::create_directories(odd.path() / "uevent");
    EXPECT_EQ(CacheSize::LevelIn(odd.path().string(), 0), uint64_t{2} << 20);
    EXPECT_EQ(CacheSize::LevelIn(odd.path().string(), 3), std::nullopt);

    TempDir empty;
    EXPECT_EQ(CacheSize::LevelIn(empty.path().string(), 0), std::nullopt);
    EXPECT_EQ(CacheSize::LevelIn((empty.path() / "missing").string(), 0), std::nullopt);
}

}  // namespace
}  // namespace zembrak::platform
