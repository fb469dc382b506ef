/*
 * Writes a complete zip archive with a single uncompressed entry into a byte vector, front to
 * back. Build takes the checksum first, since the local header stands before the content it
 * describes, then repeats the same entry fields in the central directory. Offsets and sizes of the
 * directory come from the vector's length as it grows, so the order of the appends is the file
 * layout.
 */
#include "sim/gev/GEVSimStoredZip.h"

#include <array>

#include "platform/ByteOrder.h"

namespace zembrak::sim {
namespace {

// The fields that the local header and the central directory entry share, little-endian as all of zip's:
// flags, method 0 (stored), DOS time and date, CRC, both sizes, name length, no extra field.
void PutEntryFields(std::vector<uint8_t>& out, uint32_t crc, uint32_t size, uint32_t nameLength) {
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 0);
    // DOS dates count month and day from 1, so 0x21 is 1 January 1980, while 0 would be no valid
    // date.
    platform::AppendLE16(out, 0x21);
    platform::AppendLE32(out, crc);
    platform::AppendLE32(out, size);
    platform::AppendLE32(out, size);
    platform::AppendLE16(out, nameLength);
    platform::AppendLE16(out, 0);
}

}  // namespace

// The table is filled once, on the first call. The register starts at all ones and is inverted at
// the end, so empty input gives 0.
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
    // Zip stores sizes in 32 bits and the name length in 16, so content and name have to fit
    // these.
    const auto size = static_cast<uint32_t>(content.size());
    const auto nameLength = static_cast<uint32_t>(entryName.size());
    std::vector<uint8_t> out;

    // Local file header, version 2.0.
    platform::AppendLE32(out, 0x04034B50);
    platform::AppendLE16(out, 20);
    PutEntryFields(out, crc, size, nameLength);
    out.insert(out.end(), entryName.begin(), entryName.end());
    out.insert(out.end(), content.begin(), content.end());

    // The directory starts where the content ends: a 5-byte name and 10 bytes of content give 30 +
    // 5 + 10 = 45.
    const auto directoryOffset = static_cast<uint32_t>(out.size());
    platform::AppendLE32(out, 0x02014B50);
    platform::AppendLE16(out, 20);
    platform::AppendLE16(out, 20);
    PutEntryFields(out, crc, size, nameLength);
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 0);
    platform::AppendLE32(out, 0);
    // Offset of the local header, 0 because the archive begins with it.
    platform::AppendLE32(out, 0);
    out.insert(out.end(), entryName.begin(), entryName.end());
    const auto directorySize = static_cast<uint32_t>(out.size()) - directoryOffset;

    // The end record gives the entry count twice, for this disk and for the whole archive.
    platform::AppendLE32(out, 0x06054B50);
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 0);
    platform::AppendLE16(out, 1);
    platform::AppendLE16(out, 1);
    platform::AppendLE32(out, directorySize);
    platform::AppendLE32(out, directoryOffset);
    platform::AppendLE16(out, 0);
    return out;
}

}  // namespace zembrak::sim
