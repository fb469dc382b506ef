#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zembrak::sim {

// A zip archive with one stored (uncompressed) entry, the form in which the simulated camera keeps its
// description file in device memory.
class GEVSimStoredZip {
public:
    static std::vector<uint8_t> Build(std::string_view entryName, std::span<const uint8_t> content);
    static uint32_t CRC32(std::span<const uint8_t> bytes);
};

}  // namespace zembrak::sim
