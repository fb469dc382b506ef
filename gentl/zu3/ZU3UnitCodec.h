#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace zembrak::GenTL::ZU3Unit {

// The bulk stream of a ZU3 camera: units of a 16-byte header and a payload, back to back. The header
// is little-endian: unit index (16), payload length (16), tag (32: width 14 bits, height 14 bits,
// pixel-format code 4 bits), frame id (32), 4 reserved bytes.
constexpr std::size_t kHeaderSize = 16;
constexpr uint32_t kMaxDimension = 0x3FFF;

struct Header {
    uint16_t unitIndex = 0;
    uint16_t payloadLength = 0;
    uint32_t tag = 0;
    uint32_t frameId = 0;
};

constexpr uint32_t TagWidth(uint32_t tag) {
    return tag >> 18;
}
constexpr uint32_t TagHeight(uint32_t tag) {
    return (tag >> 4) & kMaxDimension;
}
constexpr uint32_t TagFormatCode(uint32_t tag) {
    return tag & 0xF;
}
constexpr uint32_t MakeTag(uint32_t width, uint32_t height, uint32_t code) {
    return ((width & kMaxDimension) << 18) | ((height & kMaxDimension) << 4) | (code & 0xF);
}

// The geometry word of the camera's register 0x50000008 uses the same width and height fields.
constexpr uint32_t GeometryWidth(uint32_t g) {
    return g >> 18;
}
constexpr uint32_t GeometryHeight(uint32_t g) {
    return (g >> 4) & kMaxDimension;
}

std::array<uint8_t, kHeaderSize> BuildHeader(const Header& header);
// nullopt when fewer than 16 bytes are given.
std::optional<Header> ParseHeader(std::span<const uint8_t> bytes);
// The tag alone, read 4 bytes after `offset`; nullopt when it does not fit.
std::optional<uint32_t> TagAt(std::span<const uint8_t> bytes, uint64_t offset);

// The pixel format of a tag's format code. Code 15 repeats the previous format and code 0 (or an unknown
// one) names none; both give nullopt.
struct Format {
    uint32_t pixelFormat = 0;
};
std::optional<Format> FormatForCode(uint32_t code);

// Bits per pixel of a PFNC pixel-format code (its bits 16-23).
constexpr uint32_t BitsPerPixel(uint32_t pixelFormat) {
    return (pixelFormat >> 16) & 0xFF;
}
// Bytes of one row of `width` pixels; a packed row that ends inside a byte takes that whole byte, as
// PFNC pads packed lines.
constexpr uint64_t RowBytes(uint64_t width, uint32_t pixelFormat) {
    return (width * BitsPerPixel(pixelFormat) + 7) / 8;
}

}  // namespace zembrak::GenTL::ZU3Unit
