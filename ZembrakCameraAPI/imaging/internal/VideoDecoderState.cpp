/*
 * Carries a decoder through opening, decoding, reopening and closing. The public calls and the
 * destructor take the mutex, and the helpers below them rely on it being held. Opening first
 * closes what is there, down through ReleaseCodec to CloseCodec, and sets the initialized flag
 * only on success, so after a failed reopen Decode answers notInitialized until a later open
 * succeeds.
 */
#include "ZembrakCameraAPI/imaging/internal/VideoDecoderState.h"

#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

#include <climits>

#include "platform/MutexLock.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace zembrak::CameraAPI {

VideoDecoderState::~VideoDecoderState() {
    const platform::MutexLock lock(mutex_);
    // Not ReleaseCodec: its virtual ForgetRecovery could no longer reach the derived class from
    // this destructor.
    CloseCodec();
}

Error VideoDecoderState::Initialize() {
    const platform::MutexLock lock(mutex_);
    if (initialized_ && codec_.IsOpen()) {
        return ZBK_OK;
    }
    ForgetCaches();
    return OpenCodec();
}

Error VideoDecoderState::Release() {
    const platform::MutexLock lock(mutex_);
    ReleaseCodec();
    ForgetCaches();
    return ZBK_OK;
}

Error VideoDecoderState::Decode(const Image* src, Image* dst, PixelFormat pixelFormat) {
    // These checks need no lock, as they read only the arguments and the constant traits.
    if (src == nullptr || dst == nullptr || src->data == nullptr || src->data_size == 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (src->payload_type != traits_.payload) {
        return ZBK_ERROR_INVALID_FORMAT;
    }
    return Decode(*src, *dst, pixelFormat);
}

Error VideoDecoderState::Decode(const Image& src, Image& dst, PixelFormat pixelFormat) {
    const platform::MutexLock lock(mutex_);
    if (!initialized_ || !codec_.IsOpen()) {
        return traits_.notInitialized;
    }
    return DecodeUnit(src, dst, pixelFormat);
}

Error VideoDecoderState::OpenCodec() {
    ReleaseCodec();
    switch (OpenCodecContext(traits_.id)) {
        case VideoCodecContext::OpenResult::Ok:
            initialized_ = true;
            return ZBK_OK;
        case VideoCodecContext::OpenResult::NotFound:
            return traits_.notFound;
        case VideoCodecContext::OpenResult::Failed:
            break;
    }
    return traits_.notInitialized;
}

void VideoDecoderState::ReleaseCodec() {
    CloseCodec();
    ForgetRecovery();
}

Error VideoDecoderState::Recreate(const char* failureFormat, uint64_t frameNumber) {
    // Goes through OpenCodec rather than Initialize, so ForgetCaches is not called and the codec
    // keeps its caches.
    return ReportReopen(OpenCodec(), failureFormat, frameNumber);
}

std::size_t VideoDecoderState::Pad(std::vector<uint8_t>& unit) {
    // A 1000-byte unit grows to 1064 bytes, the last 64 zero, and 1000 is returned as the size to
    // send.
    const std::size_t size = unit.size();
    unit.resize(size + kPadding, 0);
    return size;
}

int VideoDecoderState::FillPacket(const uint8_t* bytes, std::size_t size, const FrameMetadata& m) {
    AVPacket* packet = codec_.Packet();
    av_packet_unref(packet);
    // FFmpeg packet sizes are ints; a unit that large is not a camera frame.
    if (size > std::size_t(INT_MAX) - kPadding) {
        return AVERROR(EINVAL);
    }
    // The packet only borrows the bytes, with no buffer reference set, so the caller must keep
    // them alive until the packet has been sent.
    packet->data = const_cast<uint8_t*>(bytes);
    packet->size = int(size);
    packet->pts = packet->dts = int64_t(m.timeStamp);
    if (!submitted_.Attach(codec_.Context(), packet, m)) {
        // Leaves no pointer to the caller's bytes in the reused packet.
        packet->data = nullptr;
        packet->size = 0;
        return AVERROR(ENOMEM);
    }
    return 0;
}

VideoCodecContext::OpenResult VideoDecoderState::OpenCodecContext(AVCodecID id) {
    CloseCodec();
    const AVCodecContext* registered = nullptr;
    // Registering before avcodec_open2 lets messages logged during the open reach hookFlags_. With
    // no decoder found this never runs, and `registered` stays null.
    const auto result = codec_.Open(id, [&](AVCodecContext* context) {
        VideoDecoderLogHook::Register(context, &hookFlags_);
        registered = context;
    });
    // A failed open has already freed the context; only its registration is left.
    if (result != VideoCodecContext::OpenResult::Ok && registered != nullptr) {
        VideoDecoderLogHook::Unregister(registered);
    }
    return result;
}

void VideoDecoderState::CloseCodec() {
    // Must precede Close, which nulls the context pointer that is the key to the registration.
    if (codec_.Context() != nullptr) {
        VideoDecoderLogHook::Unregister(codec_.Context());
    }
    codec_.Close();
    // Cleared after unregistering, since until then a log message could set the bit again.
    hookFlags_ = 0;
    scratch_ = Image();
    submitted_.Clear();
    errorFlags_ = 0;
    waitingForIFrame_ = false;
    skippedFrames_ = 0;
    validatingRecovery_ = false;
    initialized_ = false;
}

Error VideoDecoderState::ReportReopen(Error opened, const char* failureFormat, uint64_t frameNumber) {
    if (opened != ZBK_OK) {
        // The format must take an unsigned long long frame number first, then the error type.
        av_log(nullptr, AV_LOG_ERROR, failureFormat, static_cast<unsigned long long>(frameNumber),
               opened.GetType());
    }
    return opened;
}

Error VideoDecoderState::Deliver(Image& target, const FrameMetadata& picture, Image& dst,
                                 PixelFormat pixelFormat) {
    target.time_stamp = picture.timeStamp;
    target.frame_num = picture.frameNumber;
    target.frame_type = FrameType(picture.frameType);
    if (pixelFormat != YUV420_NV12) {
        // Reads scratch_ rather than `target`, so `target` must be what Target() gave for this
        // same format.
        if (Error converted = scratch_.Convert(&dst, pixelFormat, HQ_LINEAR); converted != ZBK_OK) {
            return converted;
        }
    }
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
