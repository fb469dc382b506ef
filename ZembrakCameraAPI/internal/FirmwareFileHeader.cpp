/*
 * Decodes the fixed header of a USB3 firmware file and decides which camera product ids it fits;
 * the image size is stored as read, so callers check it with ImageFits before slicing.
 */
#include "ZembrakCameraAPI/internal/FirmwareFileHeader.h"

#include <algorithm>
#include <cstring>

#include "platform/ByteOrder.h"

std::optional<FirmwareFileHeader> FirmwareFileHeader::Parse(std::span<const uint8_t> file) {
    if (file.size() < kSize || std::memcmp(file.data(), "ZFW", 3) != 0 ||
        std::memcmp(file.data() + 4, "ZU3", 3) != 0) {
        return std::nullopt;
    }
    FirmwareFileHeader header;
    header.vendorId = zembrak::platform::LoadLE16(file, 12);
    header.productId = zembrak::platform::LoadLE16(file, 14);
    const auto* text = reinterpret_cast<const char*>(file.data() + 16);
    header.version.assign(text, strnlen(text, kVersionSize));
    header.imageSize = zembrak::platform::LoadLE32(file, 80);
    return header;
}

bool FirmwareFileHeader::AcceptsProduct(uint16_t cameraProductId) const {
    if ((productId & 0xFF) == 0xFF) {
        return true;
    }
    // A file for 0x0210 takes cameras 0x0210 and 0x0211; the low byte is not 0xFF here, so adding
    // one cannot carry into the high byte.
    return cameraProductId == productId || uint32_t{cameraProductId} == uint32_t{productId} + 1;
}
