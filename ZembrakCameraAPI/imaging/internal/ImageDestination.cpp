#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"

#include <algorithm>
#include <utility>

#include "ZembrakCameraAPI/PixelFormatUtil.h"

namespace zembrak::CameraAPI::ImageDestination {

namespace {

std::size_t ResultBytes(int width, int height, PixelFormat format) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(PixelFormatUtil::GetBitsPerPixel(format)) / 8;
}

// Image::Create(width, height, format, 0) would leave the buffers of `dst` in place.
bool KeepsBuffer(const Image& dst, int width, int height, PixelFormat format) {
    return dst.width == width && dst.height == height && dst.pixel_format == format && dst.chunk_size == 0 &&
           dst.bpp == PixelFormatUtil::GetBitsPerPixel(format) && dst.data != nullptr &&
           dst.AllocatedDataSize() >= ResultBytes(width, height, format);
}

}  // namespace

std::optional<std::span<uint8_t>> Prepare(Image& dst, int width, int height, PixelFormat format) {
    dst.Create(width, height, format, 0);
    // Create has refused a negative geometry or one too large for the record, so this fits the sizes.
    const std::size_t bytes = ResultBytes(width, height, format);
    const std::span<uint8_t> valid = dst.DataBytes();
    if (valid.size() < bytes) {
        return std::nullopt;
    }
    dst.data_size = static_cast<uint32_t>(bytes);
    return valid.first(bytes);
}

bool Refuses(const Image& dst, int width, int height, PixelFormat format) {
    return KeepsBuffer(dst, width, height, format) && dst.data_size < ResultBytes(width, height, format);
}

void Adopt(Image& dst, Image& result) {
    const std::size_t bytes = result.DataBytes().size();
    if (!KeepsBuffer(dst, result.width, result.height, result.pixel_format)) {
        // What Create would have made: a fresh record of the geometry; time stamp and frame number stay.
        const uint64_t timeStamp = dst.time_stamp;
        const uint64_t frameNumber = dst.frame_num;
        dst = std::move(result);
        dst.time_stamp = timeStamp;
        dst.frame_num = frameNumber;
        dst.frame_type = FT_UNKNOWN;
        dst.trigger_source = TRIG_UNKNOWN;
        dst.payload_type = PT_IMAGE;
        dst.data_capacity = 0;
        dst.chunk_capacity = 0;
        return;
    }
    if (dst.data_size == bytes && dst.data_capacity == 0 && dst.chunk_data == nullptr) {
        // Only the buffer differs from what the fill would leave: the rest of the record stays the caller's.
        Image previous = std::move(dst);
        dst = std::move(result);
        dst.time_stamp = previous.time_stamp;
        dst.frame_num = previous.frame_num;
        dst.frame_type = previous.frame_type;
        dst.trigger_source = previous.trigger_source;
        dst.payload_type = previous.payload_type;
        result = std::move(previous);
        return;
    }
    const auto out = Prepare(dst, result.width, result.height, result.pixel_format);
    const auto in = result.DataBytes();
    std::copy(in.begin(), in.end(), out->begin());
}

}  // namespace zembrak::CameraAPI::ImageDestination
