#pragma once

#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class Error;
class Image;

// Renders THERMAL16 images (16-bit big-endian samples) as RGBa8 through one of 16 colour palettes,
// stretching the image's own minimum-to-maximum range over the palette.
class ZBK_API ThermalUtil {
public:
    static Error ApplyColorMap(Image* src, Image* dst, ThermalColorMap map);
};

}  // namespace zembrak::CameraAPI
