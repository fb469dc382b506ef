#pragma once

#include <cstdint>

namespace zembrak::CameraAPI {

// Pixel-format codes of every Image. The values are the 32-bit codes of the GenICam Pixel Format Naming
// Convention (PFNC); bits 16 to 23 of a code give its bits per pixel. The last four enumerators are this
// library's own codes. Codes from 0x80000000 up are written as negative 32-bit values, so the enumeration
// keeps a signed 32-bit underlying type. The list lives in PixelFormat.def, which the library's name table
// and the Python enumeration expand too.
enum PixelFormat : int32_t {
#define ZBK_PIXEL_FORMAT(name, code, python_position) name = code,
#include "ZembrakCameraAPI/PixelFormat.def"
#undef ZBK_PIXEL_FORMAT
};

}  // namespace zembrak::CameraAPI
