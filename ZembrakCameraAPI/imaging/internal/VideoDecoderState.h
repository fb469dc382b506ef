#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/imaging/internal/FrameMetadataQueue.h"
#include "ZembrakCameraAPI/imaging/internal/VideoCodecContext.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::CameraAPI {

// What the H.264 and H.265 decoder contexts hold alike: the FFmpeg objects, the access-unit buffer, the
// metadata of submitted units and the state of recovery after a broken stream; and the shell both decode
// in: opening and releasing the codec, the checks before a unit is decoded, and the packet a unit is
// sent in. How a unit is decoded and how a broken stream is recovered is each codec's own (DecodeUnit
// and the two Forget operations). The owner's mutex guards everything but the initialized flag.
class VideoDecoderState {
public:
    static constexpr std::size_t kPadding = 64;

    // The decoder a codec opens, the payload it accepts and the codes it answers with.
    struct CodecTraits {
        AVCodecID id;
        PayloadType payload;
        ErrorType notFound;
        ErrorType notInitialized;
    };

    VideoDecoderState(const VideoDecoderState&) = delete;
    VideoDecoderState& operator=(const VideoDecoderState&) = delete;

    // Opens the codec; ZBK_OK when it is open already.
    Error Initialize();
    Error Release();
    bool IsInitialized() const { return initialized_; }
    // Checks the caller's images (present, with data, of this codec's payload), then decodes `src`.
    Error Decode(const Image* src, Image* dst, PixelFormat pixelFormat);
    // `src` has been checked.
    Error Decode(const Image& src, Image& dst, PixelFormat pixelFormat);

    // Diagnostics for tests.
    const AVCodecContext* CodecContext() const { return codec_.Context(); }
    uint32_t LogHookFlags() const { return hookFlags_.load(); }
    uint32_t SkippedFrames() const { return skippedFrames_; }
    bool WaitingForIFrame() const { return waitingForIFrame_; }
    bool ValidatingRecovery() const { return validatingRecovery_; }

protected:
    explicit VideoDecoderState(const CodecTraits& traits) : traits_(traits) {}
    virtual ~VideoDecoderState();

    // Decodes one checked unit, with the lock held and the codec open.
    virtual Error DecodeUnit(const Image& src, Image& dst, PixelFormat pixelFormat) ZBK_REQUIRES(mutex_) = 0;
    // Forgets the codec's own recovery state, whenever the shared one is forgotten.
    virtual void ForgetRecovery() {}
    // Forgets what the codec keeps across a reopen, when the caller initializes or releases.
    virtual void ForgetCaches() {}

    // Opens the codec afresh, the stream forgotten.
    Error OpenCodec();
    // Frees the FFmpeg objects and forgets the stream; what the codec keeps across a reopen stays.
    void ReleaseCodec();
    // Release and open again, logging `failureFormat` (frame, error) when the open fails.
    Error Recreate(const char* failureFormat, uint64_t frameNumber);
    // Pads `unit` for FFmpeg's bit reader; the unpadded size.
    static std::size_t Pad(std::vector<uint8_t>& unit);
    // Where a picture in `pixelFormat` is received before it reaches `dst`.
    Image& Target(Image& dst, PixelFormat pixelFormat) { return pixelFormat == YUV420_NV12 ? dst : scratch_; }
    // Fills the codec's packet with `size` bytes of a padded unit stamped with `m`, and attaches `m`
    // for the picture that comes out of it; 0 or an FFmpeg error.
    int FillPacket(const uint8_t* bytes, std::size_t size, const FrameMetadata& m);
    // Closes the codec and forgets the stream: the picture buffer, the submitted metadata, the error and
    // log-hook flags and the recovery state.
    void CloseCodec();
    // Stamps `target` with the metadata of the picture it holds and, for any format but NV12, converts
    // it into `dst`.
    Error Deliver(Image& target, const FrameMetadata& picture, Image& dst, PixelFormat pixelFormat);

    const CodecTraits traits_;
    // The state below is the decoder's and changes only under it; the diagnostics for tests read it
    // without, between decodes.
    platform::Mutex mutex_{platform::LockLevel::VideoDecoder};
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

private:
    // Closes whatever is open, then opens a decoder for `id` whose missing-reference log messages set
    // hookFlags_.
    VideoCodecContext::OpenResult OpenCodecContext(AVCodecID id);
    // Logs `failureFormat` (frame, error) when reopening the codec gave `opened` instead of success.
    static Error ReportReopen(Error opened, const char* failureFormat, uint64_t frameNumber);
};

}  // namespace zembrak::CameraAPI
