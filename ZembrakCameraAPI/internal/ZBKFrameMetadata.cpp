#include "ZembrakCameraAPI/internal/ZBKFrameMetadata.h"

#include <cmath>

namespace zembrak::CameraAPI {

namespace {

void PutWord(std::array<uint8_t, ZBKFrameMetadata::kSize>& block, std::size_t index, int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    block[index * 4] = static_cast<uint8_t>(u >> 24);
    block[index * 4 + 1] = static_cast<uint8_t>(u >> 16);
    block[index * 4 + 2] = static_cast<uint8_t>(u >> 8);
    block[index * 4 + 3] = static_cast<uint8_t>(u);
}

}  // namespace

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
    PutWord(block, 0, header.type);
    PutWord(block, 1, header.size);
    PutWord(block, 2, header.frameNumber);
    PutWord(block, 3, header.word3);
    PutWord(block, 4, Word4(header.word4));
    PutWord(block, 5, header.word5);
    PutWord(block, 6, header.width);
    PutWord(block, 7, header.height);
    PutWord(block, 8, header.word8);
    PutWord(block, 9, header.triggerSource);
}

}  // namespace zembrak::CameraAPI
