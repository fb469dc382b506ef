#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"

#include <algorithm>
#include <cstring>

std::optional<FirmwareFileHeader> FirmwareFileHeader::Parse(std::span<const uint8_t> file) {
    if (file.size() < kSize || std::memcmp(file.data(), "ZFW", 3) != 0 ||
        std::memcmp(file.data() + 4, "ZU3", 3) != 0) {
        return std::nullopt;
    }
    FirmwareFileHeader header;
    header.vendorId = static_cast<uint16_t>(file[12] | (file[13] << 8));
    header.productId = static_cast<uint16_t>(file[14] | (file[15] << 8));
    const auto* text = reinterpret_cast<const char*>(file.data() + 16);
    header.version.assign(text, strnlen(text, kVersionSize));
    header.imageSize = uint32_t{file[80]} | (uint32_t{file[81]} << 8) | (uint32_t{file[82]} << 16) |
                       (uint32_t{file[83]} << 24);
    return header;
}

bool FirmwareFileHeader::AcceptsProduct(uint16_t cameraProductId) const {
    if ((productId & 0xFF) == 0xFF) {
        return true;
    }
    return cameraProductId == productId || uint32_t{cameraProductId} == uint32_t{productId} + 1;
}
