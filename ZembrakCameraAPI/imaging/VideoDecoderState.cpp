/*
 * Ties the lifetime of an FFmpeg codec context to its log-hook registration and to the per-stream
 * state, and finishes decoded pictures for the caller. Opening goes through closing first, so each
 * stream starts with cleared flags and an empty metadata queue. No function here locks mutex_;
 * callers must already hold it.
 */
#include "ZembrakCameraAPI/imaging/VideoDecoderState.h"

#include "ZembrakCameraAPI/imaging/VideoDecoderLogHook.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zembrak::CameraAPI {

VideoCodecContext::OpenResult VideoDecoderState::OpenCodecContext(AVCodecID id) {
    CloseCodec();
    const AVCodecContext* registered = nullptr;
    const auto result = codec_.Open(id, [&](AVCodecContext* context) {
        VideoDecoderLogHook::Register(context, &hookFlags_);
        registered = context;
    });
    // A failed open has already freed the context; only its registration is left.
    if (result != VideoCodecContext::OpenResult::Ok && registered != nullptr) {
        // The pointer dangles by now, so it may only identify the entry, never be dereferenced.
        VideoDecoderLogHook::Unregister(registered);
    }
    return result;
}

void VideoDecoderState::CloseCodec() {
    if (codec_.Context() != nullptr) {
        // Must precede Close(), while codec_ still yields the context that identifies the
        // registration.
        VideoDecoderLogHook::Unregister(codec_.Context());
    }
    codec_.Close();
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
        // failureFormat must consume an unsigned long long first, then the value of GetType().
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
        // Reads scratch_, not target: callers wanting another format must pass scratch_ as target,
        // while for NV12 dst stays untouched.
        if (Error converted = scratch_.Convert(&dst, pixelFormat, HQ_LINEAR); converted != ZBK_OK) {
            return converted;
        }
    }
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
