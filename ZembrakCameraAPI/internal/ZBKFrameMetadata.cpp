#include "ZembrakCameraAPI/internal/ZBKFrameMetadata.h"

#include <cmath>

#include "platform/ByteOrder.h"

namespace zembrak::CameraAPI {

int32_t ZBKFrameMetadata::Word4(double parsed) {
    // The cameras' own tools read the value back this way; the single-precision steps are part of it.
    const volatile float narrowed = static_cast<float>(parsed);
    const volatile float scaled = narrowed * 100.0F;
    const float value = scaled;
    if (!std::isfinite(value) || value >= 2147483648.0F || value < -2147483648.0F) {
        return 0;
    }
    return static_cast<int32_t>(value);
}

void ZBKFrameMetadata::Write(const GenTL::ZBKParsedHeader& header, std::array<uint8_t, kSize>& block) {
    // Ten big-endian words, as the camera's image header carries them.
    const auto word = [&](std::size_t index, int32_t value) {
        platform::StoreBE32(block, index * 4, static_cast<uint32_t>(value));
    };
    word(0, header.type);
    word(1, header.size);
    word(2, header.frameNumber);
    word(3, header.word3);
    word(4, Word4(header.word4));
    word(5, header.word5);
    word(6, header.width);
    word(7, header.height);
    word(8, header.word8);
    word(9, header.triggerSource);
}

}  // namespace zembrak::CameraAPI
