#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "ZembrakCameraAPI/Image.h"

namespace zembrak::CameraAPI::DecodedPictureTransfer {

// get_format callback of both video decoders. Decoding runs on FFmpeg's software decoders, which also
// offer hardware-acceleration formats that need a device we never create; so NV12 is preferred, then
// the first software format, then whatever comes first. An empty list returns its terminator.
AVPixelFormat ChooseFormat(AVCodecContext* context, const AVPixelFormat* formats);

// What the cached scaler was made for; a picture that differs in any of these gets a new one.
struct ScalerKey {
    int width = 0;
    int height = 0;
    int format = AV_PIX_FMT_NONE;
    bool fullRange = false;
    int colorSpace = AVCOL_SPC_UNSPECIFIED;

    bool operator==(const ScalerKey&) const = default;
};

// Reusable state of one decoder's transfers: a system-memory frame for hardware downloads, the cached
// scaler with what it was made for, and a staging buffer for pictures whose NV12 planes do not pack into
// the image layout. Release frees what it owns.
struct TransferState {
    AVFrame* transferFrame = nullptr;
    SwsContext* scaler = nullptr;
    ScalerKey scalerKey;
    std::vector<uint8_t> staging;

    void Release();
};

// Puts `picture` into `target` as packed NV12 (Y rows of width bytes, then the interleaved U/V rows, width
// bytes each, as many as the image's byte count holds), keeping the picture's colour range: NV12 and
// 8-bit 4:2:0 planar pictures are copied sample for sample, anything else is converted with the
// picture's own range and matrix on both sides. 0 on success, else a negative FFmpeg error with the
// target's pixels unspecified. The caller unreferences the picture afterwards.
int Transfer(const AVFrame* picture, Image& target, TransferState& state);

}  // namespace zembrak::CameraAPI::DecodedPictureTransfer
