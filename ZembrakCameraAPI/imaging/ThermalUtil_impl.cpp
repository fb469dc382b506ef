#include "ZembrakCameraAPI/imaging/ThermalUtil_impl.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ZembrakCameraAPI/imaging/ImageDestination.h"
#include "ZembrakCameraAPI/imaging/ThermalPaletteTable.h"

namespace zembrak::CameraAPI {

namespace {

uint16_t SampleAt(const unsigned char* src, int64_t index) {
    return static_cast<uint16_t>((src[2 * index] << 8) | src[2 * index + 1]);
}

}  // namespace

Error ThermalUtil_impl::ApplyColorMap(Image* src, Image* dst, ThermalColorMap map) {
    if (src == nullptr || dst == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (src->pixel_format != THERMAL16) {
        return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    // Everything below is refused before the destination is touched. The destination is re-created
    // before the samples are read, so it must not be the source.
    if (ThermalPaletteTable::Find(map) == nullptr || src == dst || src->width < 0 || src->height < 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const int64_t pixels = int64_t{src->width} * src->height;
    if (static_cast<int64_t>(src->DataBytes().size()) < pixels * 2) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    // The RGBa8 result needs 32 bits per pixel, which the record's 32-bit size must still describe.
    if (pixels > std::numeric_limits<int32_t>::max() / 32) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (!ImageDestination::Prepare(*dst, src->width, src->height, RGBa8)) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    return ConvertThermal16ToRGBa8(src->width, src->height, src->data, dst->data, map);
}

Error ThermalUtil_impl::ConvertThermal16ToRGBa8(int width, int height, const unsigned char* src,
                                                unsigned char* dst, ThermalColorMap map) {
    const int64_t count = int64_t{width} * height;
    if (count <= 0) {
        return ZBK_OK;
    }
    const auto colors = ThermalPaletteTable::Find(map)->colors;
    const int top = static_cast<int>(colors.size() / 3) - 1;

    uint16_t minimum = 65535;
    uint16_t maximum = 0;
    for (int64_t i = 0; i < count; ++i) {
        const uint16_t sample = SampleAt(src, i);
        minimum = std::min(minimum, sample);
        maximum = std::max(maximum, sample);
    }
    // A flat image would divide by zero; it maps to the palette's first colour.
    const float scale =
        maximum > minimum ? static_cast<float>(top) / static_cast<float>(maximum - minimum) : 0.0f;

    for (int64_t i = 0; i < count; ++i) {
        const float value = static_cast<float>(SampleAt(src, i) - minimum) * scale;
        const int index = std::clamp(static_cast<int>(value), 0, top);
        unsigned char* pixel = dst + 4 * i;
        pixel[0] = colors[3 * index];
        pixel[1] = colors[3 * index + 1];
        pixel[2] = colors[3 * index + 2];
        pixel[3] = 255;
    }
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
