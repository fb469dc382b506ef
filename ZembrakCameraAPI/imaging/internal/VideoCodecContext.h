#pragma once

#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "ZembrakCameraAPI/imaging/internal/DecodedPictureTransfer.h"

namespace zembrak::CameraAPI {

// The FFmpeg objects one video decoder owns while open: codec context, reused packet, receive frame,
// and the transfer state (system-memory frame and scaler). Software decoding, no threading, so every
// picture comes out with the fewest frames of delay and from the calling thread.
class VideoCodecContext {
public:
    enum class OpenResult { Ok, NotFound, Failed };

    VideoCodecContext() = default;
    ~VideoCodecContext() { Close(); }
    VideoCodecContext(const VideoCodecContext&) = delete;
    VideoCodecContext& operator=(const VideoCodecContext&) = delete;

    // Closes whatever is open, then opens a decoder for `id`. `beforeSetup` runs after the FFmpeg
    // objects are allocated and before the codec is configured and opened.
    OpenResult Open(AVCodecID id, const std::function<void(AVCodecContext*)>& beforeSetup = {});
    void Close();

    bool IsOpen() const { return context_ != nullptr; }
    AVCodecContext* Context() const { return context_; }
    AVPacket* Packet() const { return packet_; }
    AVFrame* Frame() const { return frame_; }
    DecodedPictureTransfer::TransferState& Transfer() { return transfer_; }

private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    DecodedPictureTransfer::TransferState transfer_;
};

}  // namespace zembrak::CameraAPI
