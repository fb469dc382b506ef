#pragma once

#include <atomic>
#include <cstdint>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderState.h"

namespace zembrak::CameraAPI {

// The private context of H265Decoder. Recovery is driven by the frame type the camera recorded for each
// access unit; missing references come from the pictures' decode-error flags and from the log hook.
class H265Decoder_impl final : public VideoDecoderState {
public:
    H265Decoder_impl();
    ~H265Decoder_impl() override;

private:
    struct StepResult {
        int ret = 0;
        FrameMetadata metadata;
        bool found = false;
    };

    // `src` has been checked: data present, payload PT_ZBK_H265.
    Error DecodeUnit(const Image& src, Image& dst, PixelFormat pixelFormat) override ZBK_REQUIRES(mutex_);
    void ForgetRecovery() override;
    void Flush();
    bool MissingReference(uint32_t takenHookFlags) const;

    StepResult SendReceive(std::size_t size, const FrameMetadata& m, Image& target);
    void LogStep(int level, const char* step, int ret, const FrameMetadata& m) const;

    uint64_t recoveryIFrame_ = 0;
};

}  // namespace zembrak::CameraAPI
