#include "ZembrakCameraAPI/imaging/ImageDestination.h"

#include "ZembrakCameraAPI/PixelFormatUtil.h"

namespace zembrak::CameraAPI::ImageDestination {

std::optional<std::span<uint8_t>> Prepare(Image& dst, int width, int height, PixelFormat format) {
    dst.Create(width, height, format, 0);
    // Create has refused a negative geometry or one too large for the record, so this fits the sizes.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                              static_cast<std::size_t>(PixelFormatUtil::GetBitsPerPixel(format)) / 8;
    const std::span<uint8_t> valid = dst.DataBytes();
    if (valid.size() < bytes) {
        return std::nullopt;
    }
    dst.data_size = static_cast<uint32_t>(bytes);
    return valid.first(bytes);
}

}  // namespace zembrak::CameraAPI::ImageDestination
