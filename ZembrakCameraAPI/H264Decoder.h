#pragma once

#include <memory>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class H264Decoder_impl;

// Decodes H.264 access units (compressed images with payload type PT_ZBK_H264, one access unit each, in
// Annex-B, length-prefixed or bare NAL form) into YUV420_NV12 pictures, or any format Image::Convert
// reaches from NV12. After lost or corrupt data it waits for the next IDR frame, retries a failing IDR
// once on a fresh decoder with the cached parameter sets, and checks the first dependent frame before
// trusting the stream again. Calls on one decoder are serialised; different decoders share nothing.
class ZBK_API H264Decoder {
public:
    H264Decoder();
    ~H264Decoder();

    // A decoder owns its FFmpeg context and stream state; a copy could share neither.
    H264Decoder(const H264Decoder&) = delete;
    H264Decoder& operator=(const H264Decoder&) = delete;

    // Opens the codec; ZBK_OK when it is open already.
    Error Initialize();
    Error Release();
    bool IsInitialized();

    // Decodes one access unit. ZBK_OK or ZBK_WARNING_H264_DECODE_MISSING_REFERENCE with a picture in
    // `dst` stamped with its own unit's frame number, time stamp and frame type; otherwise no picture.
    Error Decode(Image* src, Image* dst, PixelFormat pixel_format);

private:
    std::unique_ptr<H264Decoder_impl> impl_;
};

}  // namespace zembrak::CameraAPI
