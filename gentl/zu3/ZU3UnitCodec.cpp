/*
 * Converts unit headers to and from their wire bytes and maps a tag's format code to a pixel
 * format. ParseHeader checks only the size; comparing the values with the expected geometry is
 * left to the frame assembler.
 */
#include "gentl/zu3/ZU3UnitCodec.h"

#include "platform/ByteOrder.h"

namespace zembrak::GenTL::ZU3Unit {

std::array<uint8_t, kHeaderSize> BuildHeader(const Header& h) {
    std::array<uint8_t, kHeaderSize> out{};
    platform::StoreLE16(out, 0, h.unitIndex);
    platform::StoreLE16(out, 2, h.payloadLength);
    platform::StoreLE32(out, 4, h.tag);
    platform::StoreLE32(out, 8, h.frameId);
    return out;
}

std::optional<Header> ParseHeader(std::span<const uint8_t> b) {
    if (b.size() < kHeaderSize) {
        return std::nullopt;
    }
    Header h;
    h.unitIndex = platform::LoadLE16(b, 0);
    h.payloadLength = platform::LoadLE16(b, 2);
    h.tag = platform::LoadLE32(b, 4);
    h.frameId = platform::LoadLE32(b, 8);
    return h;
}

std::optional<uint32_t> TagAt(std::span<const uint8_t> bytes, uint64_t offset) {
    // Testing the offset first keeps the subtraction from wrapping. Eight bytes are enough,
    // because the tag ends there.
    if (offset > bytes.size() || bytes.size() - offset < 8) {
        return std::nullopt;
    }
    return platform::LoadLE32(bytes, static_cast<std::size_t>(offset) + 4);
}

std::optional<Format> FormatForCode(uint32_t code) {
    // Indexed by code; entry 0 only fills the slot. Code 15 equals the table's size and so falls
    // out at the bound check.
    static constexpr Format kTable[] = {
        {0},          {0x01080008}, {0x0110002E}, {0x01080001}, {0x01100007},
        {0x0210003B}, {0x02180014}, {0x01080009}, {0x0108000A}, {0x0108000B},
        {0x010C0059}, {0x010C0057}, {0x010C0055}, {0x010C0053}, {0x010C0047},
    };
    if (code == 0 || code >= std::size(kTable)) {
        return std::nullopt;
    }
    return kTable[code];
}

}  // namespace zembrak::GenTL::ZU3Unit
