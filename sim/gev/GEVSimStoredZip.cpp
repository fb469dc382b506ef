#include "sim/gev/GEVSimStoredZip.h"

#include <array>

namespace zembrak::sim {
namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The fields that the local header and the central directory entry share: flags, method 0 (stored),
// DOS time and date, CRC, both sizes, name length, no extra field.
void PutEntryFields(std::vector<uint8_t>& out, uint32_t crc, uint32_t size, uint32_t nameLength) {
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, nameLength);
    Put16(out, 0);
}

}  // namespace

uint32_t GEVSimStoredZip::CRC32(std::span<const uint8_t> bytes) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (const uint8_t b : bytes) {
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

std::vector<uint8_t> GEVSimStoredZip::Build(std::string_view entryName, std::span<const uint8_t> content) {
    const uint32_t crc = CRC32(content);
    const auto size = static_cast<uint32_t>(content.size());
    const auto nameLength = static_cast<uint32_t>(entryName.size());
    std::vector<uint8_t> out;

    // Local file header, version 2.0.
    Put32(out, 0x04034B50);
    Put16(out, 20);
    PutEntryFields(out, crc, size, nameLength);
    out.insert(out.end(), entryName.begin(), entryName.end());
    out.insert(out.end(), content.begin(), content.end());

    const auto directoryOffset = static_cast<uint32_t>(out.size());
    Put32(out, 0x02014B50);
    Put16(out, 20);
    Put16(out, 20);
    PutEntryFields(out, crc, size, nameLength);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, 0);
    out.insert(out.end(), entryName.begin(), entryName.end());
    const auto directorySize = static_cast<uint32_t>(out.size()) - directoryOffset;

    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, directorySize);
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}

}  // namespace zembrak::sim
