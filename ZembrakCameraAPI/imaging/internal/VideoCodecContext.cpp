/*
 * Allocates and opens the FFmpeg objects of one decoder as a unit. A failure in Open goes back
 * through Close, so the caller finds either an open codec or no context, packet or frame.
 */
#include "ZembrakCameraAPI/imaging/internal/VideoCodecContext.h"

namespace zembrak::CameraAPI {

VideoCodecContext::OpenResult VideoCodecContext::Open(
    AVCodecID id, const std::function<void(AVCodecContext*)>& beforeSetup) {
    Close();
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) {
        return OpenResult::NotFound;
    }
    context_ = avcodec_alloc_context3(codec);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    transfer_.transferFrame = av_frame_alloc();
    if (context_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
        transfer_.transferFrame == nullptr) {
        Close();
        return OpenResult::Failed;
    }
    if (beforeSetup) {
        beforeSetup(context_);
    }
    // Set after beforeSetup, so these win over what it wrote, and before avcodec_open2, which
    // reads them.
    context_->get_format = DecodedPictureTransfer::ChooseFormat;
    context_->thread_count = 1;
    context_->thread_type = 0;
#ifdef AV_CODEC_FLAG_COPY_OPAQUE
    context_->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#endif
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        Close();
        return OpenResult::Failed;
    }
    return OpenResult::Ok;
}

void VideoCodecContext::Close() {
    transfer_.Release();
    // FFmpeg's free functions accept null and null the pointer, so Close works on a partial open
    // and when repeated.
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
}

}  // namespace zembrak::CameraAPI
