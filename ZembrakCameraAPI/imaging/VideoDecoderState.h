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

// What the H.264 and H.265 decoder contexts hold alike: the FFmpeg objects, the access-unit buffer, the
// metadata of submitted units and the state of recovery after a broken stream. The owner's mutex guards
// everything but the initialized flag.
class VideoDecoderState {
public:
    static constexpr std::size_t kPadding = 64;

    VideoDecoderState(const VideoDecoderState&) = delete;
    VideoDecoderState& operator=(const VideoDecoderState&) = delete;

    bool IsInitialized() const { return initialized_; }

    // Diagnostics for tests.
    const AVCodecContext* CodecContext() const { return codec_.Context(); }
    uint32_t LogHookFlags() const { return hookFlags_.load(); }
    uint32_t SkippedFrames() const { return skippedFrames_; }
    bool WaitingForIFrame() const { return waitingForIFrame_; }
    bool ValidatingRecovery() const { return validatingRecovery_; }

protected:
    VideoDecoderState() = default;
    ~VideoDecoderState() = default;

    // Closes whatever is open, then opens a decoder for `id` whose missing-reference log messages set
    // hookFlags_.
    VideoCodecContext::OpenResult OpenCodecContext(AVCodecID id);
    // Closes the codec and forgets the stream: the picture buffer, the submitted metadata, the error and
    // log-hook flags and the recovery state.
    void CloseCodec();
    // Logs `failureFormat` (frame, error) when reopening the codec gave `opened` instead of success.
    static Error ReportReopen(Error opened, const char* failureFormat, uint64_t frameNumber);
    // Stamps `target` with the metadata of the picture it holds and, for any format but NV12, converts
    // it into `dst`.
    Error Deliver(Image& target, const FrameMetadata& picture, Image& dst, PixelFormat pixelFormat);

    std::mutex mutex_;
    VideoCodecContext codec_;
    Image scratch_;
    std::vector<uint8_t> packetBuffer_;
    FrameMetadataQueue submitted_;
    int errorFlags_ = 0;
    // Set by the log hook, from whatever thread FFmpeg logs on; taken with an exchange.
    std::atomic<uint32_t> hookFlags_ = 0;
    bool waitingForIFrame_ = false;
    uint32_t skippedFrames_ = 0;
    bool validatingRecovery_ = false;
    std::atomic<bool> initialized_ = false;
};

}  // namespace zembrak::CameraAPI
