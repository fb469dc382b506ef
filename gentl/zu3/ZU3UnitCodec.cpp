#include "gentl/zu3/ZU3UnitCodec.h"

namespace zembrak::GenTL::ZU3Unit {
namespace {

uint32_t Get32(std::span<const uint8_t> b, std::size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

}  // namespace

std::array<uint8_t, kHeaderSize> BuildHeader(const Header& h) {
    std::array<uint8_t, kHeaderSize> out{};
    out[0] = static_cast<uint8_t>(h.unitIndex);
    out[1] = static_cast<uint8_t>(h.unitIndex >> 8);
    out[2] = static_cast<uint8_t>(h.payloadLength);
    out[3] = static_cast<uint8_t>(h.payloadLength >> 8);
    for (std::size_t i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(h.tag >> (8 * i));
        out[8 + i] = static_cast<uint8_t>(h.frameId >> (8 * i));
    }
    return out;
}

std::optional<Header> ParseHeader(std::span<const uint8_t> b) {
    if (b.size() < kHeaderSize) {
        return std::nullopt;
    }
    Header h;
    h.unitIndex = static_cast<uint16_t>(b[0] | (b[1] << 8));
    h.payloadLength = static_cast<uint16_t>(b[2] | (b[3] << 8));
    h.tag = Get32(b, 4);
    h.frameId = Get32(b, 8);
    return h;
}

std::optional<uint32_t> TagAt(std::span<const uint8_t> bytes, uint64_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8) {
        return std::nullopt;
    }
    return Get32(bytes, static_cast<std::size_t>(offset) + 4);
}

std::optional<Format> FormatForCode(uint32_t code) {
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
