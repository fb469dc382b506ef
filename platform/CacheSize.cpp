/*
 * Finds CPU cache sizes by trying sources in order: the sysfs description of cpu0, then sysconf,
 * then a fixed default, so callers get a nonzero size in every case. LevelIn scans the sysfs
 * directory and ParseSize turns its size texts into bytes.
 */
#include "platform/CacheSize.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>

namespace zembrak::platform {

namespace {

constexpr const char* kCacheDir = "/sys/devices/system/cpu/cpu0/cache";

// A file that cannot be opened gives an empty string, which the callers treat as no match.
std::string FirstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

// Accepts a number with at most one binary suffix: "512K" gives 512 << 10 = 524288. Zero, other
// suffixes and text without leading digits give nullopt.
std::optional<uint64_t> CacheSize::ParseSize(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    const std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    int shift = 0;
    if (unit == "K") {
        shift = 10;
    } else if (unit == "M") {
        shift = 20;
    } else if (unit == "G") {
        shift = 30;
    } else if (!unit.empty()) {
        return std::nullopt;
    }
    // Comparing with the shifted-down maximum catches a value whose shift would lose high bits.
    if (value == 0 || value > (UINT64_MAX >> shift)) {
        return std::nullopt;
    }
    return value << shift;
}

// With `wanted` 0 the highest level found wins; otherwise only that level counts.
std::optional<uint64_t> CacheSize::LevelIn(const std::string& cacheDir, int wanted) {
    std::error_code error;
    std::filesystem::directory_iterator it(cacheDir, error);
    if (error) {
        return std::nullopt;
    }
    int bestLevel = 0;
    std::optional<uint64_t> best;
    for (const std::filesystem::directory_entry& entry : it) {
        if (entry.path().filename().string().rfind("index", 0) != 0) {
            continue;
        }
        const std::string type = FirstLine(entry.path() / "type");
        // Instruction caches are passed over, so a level 1 result is the data cache.
        if (type != "Data" && type != "Unified") {
            continue;
        }
        // An unreadable level stays 0, which can neither exceed bestLevel nor equal a wanted level
        // above 0.
        int level = 0;
        const std::string levelText = FirstLine(entry.path() / "level");
        std::from_chars(levelText.data(), levelText.data() + levelText.size(), level);
        const std::optional<uint64_t> size = ParseSize(FirstLine(entry.path() / "size"));
        if (size && (wanted == 0 ? level > bestLevel : level == wanted)) {
            bestLevel = level;
            best = size;
        }
    }
    return best;
}

uint64_t CacheSize::LastLevel() {
    if (const auto described = LevelIn(kCacheDir, 0)) {
        return *described;
    }
    for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long bytes = sysconf(name);
        // sysconf gives -1 or 0 when the size is unknown, so the next level is tried.
        if (bytes > 0) {
            return static_cast<uint64_t>(bytes);
        }
    }
    // 8 MiB.
    return uint64_t{8} << 20;
}

uint64_t CacheSize::SecondLevel() {
    if (const auto described = LevelIn(kCacheDir, 2)) {
        return *described;
    }
    const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : uint64_t{256} << 10;
}

}  // namespace zembrak::platform
