#pragma once

#include <cstddef>
#include <cstdint>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"

namespace zembrak::CameraAPI {

// Maps THERMAL16 images through the palette table into RGBa8 images.
class ThermalUtil_impl {
public:
    static Error ApplyColorMap(Image* src, Image* dst, ThermalColorMap map);

    // Maps `pixels` big-endian 16-bit samples into RGBa8 pixels, the palette stretched over
    // [minimum, maximum]; a sample outside that range takes the nearer end colour.
    static void MapOverRange(std::size_t pixels, const unsigned char* src, unsigned char* dst,
                             ThermalColorMap map, uint16_t minimum, uint16_t maximum);

private:
    // Stretches the samples' own min..max range over the palette; `src` holds width x height
    // big-endian 16-bit samples and `dst` width x height RGBa8 pixels.
    static Error ConvertThermal16ToRGBa8(int width, int height, const unsigned char* src, unsigned char* dst,
                                         ThermalColorMap map);
};

}  // namespace zembrak::CameraAPI
