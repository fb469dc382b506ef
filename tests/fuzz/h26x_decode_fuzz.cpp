// Whole access units from a camera through H264Decoder / H265Decoder: the input is split into access
// units like an elementary stream and each is decoded in turn, with the recorded frame type and the
// target format taken from the first byte. Every picture delivered must be a complete image.
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" {
#include <libavutil/log.h>
}

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

using namespace zembrak::CameraAPI;

namespace {

constexpr std::size_t kMaxUnits = 12;

template <typename Decoder>
void DecodeUnits(std::span<const uint8_t> stream, H264AccessUnit::Codec codec, PayloadType payload,
                 uint8_t control) {
    Decoder decoder;
    if (decoder.Initialize() != ZBK_OK) {
        return;
    }
    const PixelFormat format = (control & 2) ? RGB8 : YUV420_NV12;
    std::size_t n = 0;
    for (std::span<const uint8_t> unit : H264AccessUnit::SplitStream(codec, stream)) {
        if (n++ == kMaxUnits) {
            break;
        }
        Image src;
        src.Create(unsigned(unit.size()), 0u, payload);
        src.Copy(unit.data(), unsigned(unit.size()));
        src.frame_num = n;
        src.time_stamp = (control & 4) ? 0 : n;  // equal time stamps exercise the ambiguous matching
        src.frame_type = ((control >> 3) & 1) && n > 1 ? FT_H26X_P : FT_H26X_I;
        Image dst;
        Error result = decoder.Decode(&src, &dst, format);
        if (result == ZBK_OK) {
            const int bits = format == RGB8 ? 24 : 12;
            const std::uint64_t expected = std::uint64_t(dst.width) * std::uint64_t(dst.height) * bits / 8;
            if (dst.width <= 0 || dst.height <= 0 || dst.DataBytes().size() != expected) {
                __builtin_trap();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    av_log_set_level(AV_LOG_QUIET);
    const std::span<const uint8_t> stream(data + 1, size - 1);
    if (data[0] & 1) {
        DecodeUnits<H265Decoder>(stream, H264AccessUnit::Codec::H265, PT_ZBK_H265, data[0]);
    } else {
        DecodeUnits<H264Decoder>(stream, H264AccessUnit::Codec::H264, PT_ZBK_H264, data[0]);
    }
    return 0;
}
