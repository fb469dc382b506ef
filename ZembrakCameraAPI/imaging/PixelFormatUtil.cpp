/*
 * Answers questions about a pixel format, taking sizes from the code's own bits and texts from
 * PixelFormatTable, with fixed fallback strings for unlisted codes.
 */
#include "ZembrakCameraAPI/PixelFormatUtil.h"

#include <cstdint>
#include <cstring>

#include "ZembrakCameraAPI/imaging/internal/PixelFormatTable.h"

namespace zembrak::CameraAPI {

int PixelFormatUtil::GetBitsPerPixel(PixelFormat pixel_format) {
    return static_cast<int>((static_cast<uint32_t>(pixel_format) >> 16) & 0xFF);
}

// Shifting by 19 rather than 16 divides the bit count by 8, rounding down: 12 bits give 1.
int PixelFormatUtil::GetBytesPerPixel(PixelFormat pixel_format) {
    return static_cast<int>((static_cast<uint32_t>(pixel_format) >> 19) & 0x1F);
}

const char* PixelFormatUtil::GetPixelFormatName(PixelFormat pixel_format) {
    const auto* entry = PixelFormatTable::Find(pixel_format);
    return entry != nullptr ? entry->name : "UnknownPixelFormat";
}

const char* PixelFormatUtil::GetPixelFormatDescription(PixelFormat pixel_format) {
    const auto* entry = PixelFormatTable::Find(pixel_format);
    return entry != nullptr ? entry->description : "Unknown pixel format value";
}

// Relies on the description's wording; the fallback text does not start with "3D", so unlisted
// codes give false.
bool PixelFormatUtil::Is3DFormat(PixelFormat pixel_format) {
    const char* description = GetPixelFormatDescription(pixel_format);
    return std::strlen(description) >= 4 && std::strncmp(description, "3D", 2) == 0;
}

}  // namespace zembrak::CameraAPI
