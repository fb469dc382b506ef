#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The 512-byte header in front of the image of a USB3 (ZU3) camera's firmware file, little-endian:
// "ZFW" at 0, "ZU3" at 4, USB vendor id at 12, product id at 14, a zero-terminated version text of at
// most 64 characters at 16 and the image size at 80. The image follows the header. Other bytes are not
// examined.
struct FirmwareFileHeader {
    static constexpr std::size_t kSize = 512;
    static constexpr std::size_t kVersionSize = 64;

    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string version;
    uint32_t imageSize = 0;

    // Empty when the bytes are fewer than a header or the magic or family is not the USB3 one.
    static std::optional<FirmwareFileHeader> Parse(std::span<const uint8_t> file);

    // Whether the image the header declares lies within a file of `fileSize` bytes (counted in 64 bits,
    // so no size can wrap).
    bool ImageFits(uint64_t fileSize) const { return kSize + uint64_t{imageSize} <= fileSize; }
    // A product id whose low byte is 0xFF fits every camera; otherwise the camera's product id must be
    // the file's or the one after it.
    bool AcceptsProduct(uint16_t cameraProductId) const;
};
