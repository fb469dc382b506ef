#pragma once

#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Stateless queries on pixel-format codes. Every function accepts any 32-bit value, listed or not.
class ZBK_API PixelFormatUtil {
public:
    // Bits 16 to 23 of the code.
    static int GetBitsPerPixel(PixelFormat pixel_format);
    // Bits per pixel divided by 8, rounded down (bits 19 to 23 of the code).
    static int GetBytesPerPixel(PixelFormat pixel_format);
    // The enumerator name, or "UnknownPixelFormat". Static text, never null.
    static const char* GetPixelFormatName(PixelFormat pixel_format);
    // The PFNC description, or "Unknown pixel format value". Static text, never null.
    static const char* GetPixelFormatDescription(PixelFormat pixel_format);
    // True for the 3D-coordinate formats (Coord3D_*).
    static bool Is3DFormat(PixelFormat pixel_format);
};

}  // namespace zembrak::CameraAPI
