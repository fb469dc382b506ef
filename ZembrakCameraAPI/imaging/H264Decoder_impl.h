#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/FrameMetadataQueue.h"
#include "ZembrakCameraAPI/imaging/H264AccessUnit.h"
#include "ZembrakCameraAPI/imaging/VideoCodecContext.h"

namespace zembrak::CameraAPI {

// The private context of H264Decoder: the FFmpeg objects, the access-unit buffers, the parameter-set
// cache and the recovery state. One mutex guards everything but the initialized flag.
class H264Decoder_impl {
public:
    static constexpr std::size_t kPendingCapacity = 32;
    static constexpr std::size_t kPadding = 64;

    H264Decoder_impl() = default;
    ~H264Decoder_impl();
    H264Decoder_impl(const H264Decoder_impl&) = delete;
    H264Decoder_impl& operator=(const H264Decoder_impl&) = delete;

    Error Initialize();
    Error Release();
    bool IsInitialized() const { return initialized_; }
    // `src` has been checked: data present, payload PT_ZBK_H264.
    Error Decode(const Image& src, Image& dst, PixelFormat pixelFormat);

    // Diagnostics for tests.
    uint32_t SkippedFrames() const { return skippedFrames_; }
    bool WaitingForIFrame() const { return waitingForIFrame_; }
    bool ValidatingRecovery() const { return validatingRecovery_; }
    const H264AccessUnit::ParameterSetCache& ParameterSets() const { return parameterSets_; }

private:
    enum class Stage { None, Send, Receive, Transfer };
    struct Outcome {
        int ret = 0;
        Stage stage = Stage::None;
        bool accepted = false;
        bool delivered = false;
        FrameMetadata metadata;
        bool found = false;
        int flags = 0;
    };
    struct PendingEntry {
        Image image;
        FrameMetadata metadata;
        bool found = false;
        int flags = 0;
    };

    Error OpenCodec();
    // Frees the FFmpeg objects and resets the stream state; the parameter sets stay.
    void ReleaseCodec();
    // Release and open again, logging `failureFormat` (frame, error) when the open fails.
    Error Recreate(const char* failureFormat, uint64_t frameNumber);
    void Flush();
    void EnterWaiting();

    Outcome SendReceive(const uint8_t* bytes, std::size_t size, const FrameMetadata& m, Image& target);
    int QueuePending(AVFrame* picture, const FrameMetadata& fallback);
    void LogStep(int level, const char* step, int ret, const FrameMetadata& m) const;

    std::mutex mutex_;
    VideoCodecContext codec_;
    Image scratch_;
    std::vector<uint8_t> packetBuffer_;
    std::vector<uint8_t> retryBuffer_;
    FrameMetadataQueue submitted_;
    std::deque<PendingEntry> pending_;
    H264AccessUnit::ParameterSetCache parameterSets_;
    int errorFlags_ = 0;
    bool waitingForIFrame_ = false;
    uint32_t skippedFrames_ = 0;
    bool validatingRecovery_ = false;
    uint64_t recoveryIdrFrame_ = 0;
    std::atomic<bool> initialized_ = false;
};

}  // namespace zembrak::CameraAPI
