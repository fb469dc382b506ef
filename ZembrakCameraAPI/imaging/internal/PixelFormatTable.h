#pragma once

#include <span>
#include <string>
#include <string_view>

#include "ZembrakCameraAPI/PixelFormat.h"

namespace zembrak::CameraAPI {

// The pixel-format codes that carry a name and a description: the PFNC codes, InvalidPixelFormat and
// YUV420_NV12, in enumeration order. YUV420_NV12_deprecated and THERMAL16 are deliberately not listed.
class PixelFormatTable {
public:
    struct Entry {
        PixelFormat code;
        const char* name;
        const char* description;
    };

    static std::span<const Entry> Entries();
    // The entry of a listed code, or null.
    static const Entry* Find(PixelFormat code);
    // The description of a PFNC name, built from the name and the code's bits per pixel.
    static std::string BuildDescription(std::string_view name, int bits_per_pixel);
};

}  // namespace zembrak::CameraAPI
