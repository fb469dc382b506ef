#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/FrameMetadataQueue.h"
#include "ZembrakCameraAPI/imaging/VideoCodecContext.h"

namespace zembrak::CameraAPI {

// The private context of H265Decoder. Recovery is driven by the frame type the camera recorded for each
// access unit; missing references come from the pictures' decode-error flags and from the log hook.
class H265Decoder_impl {
public:
    static constexpr std::size_t kPadding = 64;

    H265Decoder_impl() = default;
    ~H265Decoder_impl();
    H265Decoder_impl(const H265Decoder_impl&) = delete;
    H265Decoder_impl& operator=(const H265Decoder_impl&) = delete;

    Error Initialize();
    Error Release();
    bool IsInitialized() const { return initialized_; }
    // `src` has been checked: data present, payload PT_ZBK_H265.
    Error Decode(const Image& src, Image& dst, PixelFormat pixelFormat);

    // Diagnostics for tests.
    uint32_t SkippedFrames() const { return skippedFrames_; }
    bool WaitingForIFrame() const { return waitingForIFrame_; }
    bool ValidatingRecovery() const { return validatingRecovery_; }
    const AVCodecContext* CodecContext() const { return codec_.Context(); }
    uint32_t LogHookFlags() const { return hookFlags_.load(); }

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

    std::mutex mutex_;
    VideoCodecContext codec_;
    Image scratch_;
    std::vector<uint8_t> packetBuffer_;
    FrameMetadataQueue submitted_;
    std::atomic<uint32_t> hookFlags_ = 0;
    int errorFlags_ = 0;
    bool waitingForIFrame_ = false;
    uint32_t skippedFrames_ = 0;
    bool validatingRecovery_ = false;
    uint64_t recoveryIFrame_ = 0;
    std::atomic<bool> initialized_ = false;
};

}  // namespace zembrak::CameraAPI
