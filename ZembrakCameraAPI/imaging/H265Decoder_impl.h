#pragma once

#include <atomic>
#include <cstdint>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/VideoDecoderState.h"

namespace zembrak::CameraAPI {

// The private context of H265Decoder. Recovery is driven by the frame type the camera recorded for each
// access unit; missing references come from the pictures' decode-error flags and from the log hook.
class H265Decoder_impl : public VideoDecoderState {
public:
    H265Decoder_impl() = default;
    ~H265Decoder_impl();

    Error Initialize();
    Error Release();
    // `src` has been checked: data present, payload PT_ZBK_H265.
    Error Decode(const Image& src, Image& dst, PixelFormat pixelFormat);

private:
    struct StepResult {
        int ret = 0;
        FrameMetadata metadata;
        bool found = false;
    };

    Error OpenCodec();
    void ReleaseCodec();
    Error Recreate(const char* failureFormat, uint64_t frameNumber);
    void Flush();
    bool MissingReference(uint32_t takenHookFlags) const;

    StepResult SendReceive(std::size_t size, const FrameMetadata& m, Image& target);
    void LogStep(int level, const char* step, int ret, const FrameMetadata& m) const;

    uint64_t recoveryIFrame_ = 0;
};

}  // namespace zembrak::CameraAPI
