#pragma once

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Renders THERMAL16 images (16-bit big-endian samples) as RGBa8 through one of 16 colour palettes,
// stretching the image's own minimum-to-maximum range over the palette.
class ZBK_API ThermalUtil {
public:
    // ZBK_ERROR_BUFFER_TOO_SMALL, with nothing written, when `dst` keeps a buffer whose data_size was
    // lowered below what the result needs (as Image::Convert).
    static Error ApplyColorMap(Image* src, Image* dst, ThermalColorMap map);
};

}  // namespace zembrak::CameraAPI
