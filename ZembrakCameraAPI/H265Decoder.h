#pragma once

#include <memory>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

class H265Decoder_impl;

// Decodes H.265 access units (compressed images with payload type PT_ZBK_H265, one access unit each, in
// Annex-B, length-prefixed or bare NAL form) into YUV420_NV12 pictures, or any format Image::Convert
// reaches from NV12. Recovery follows the frame type the camera recorded: after lost or corrupt data it
// waits for the next I frame, retries a failing I frame once on a fresh decoder, and checks the first
// dependent frame before trusting the stream again. Missing references are also caught from FFmpeg's own
// log messages, through a log callback installed while any H.265 decoder is open. Calls on one decoder
// are serialised.
class ZBK_API H265Decoder {
public:
    H265Decoder();
    ~H265Decoder();

    // A decoder owns its FFmpeg context and stream state; a copy could share neither.
    H265Decoder(const H265Decoder&) = delete;
    H265Decoder& operator=(const H265Decoder&) = delete;

    // Opens the codec; ZBK_OK when it is open already.
    Error Initialize();
    Error Release();
    bool IsInitialized();

    // Decodes one access unit. ZBK_OK or ZBK_WARNING_H265_DECODE_MISSING_REFERENCE with a picture in
    // `dst` stamped with its own unit's frame number, time stamp and frame type; otherwise no picture.
    Error Decode(Image* src, Image* dst, PixelFormat pixel_format);

private:
    std::unique_ptr<H265Decoder_impl> impl_;
};

}  // namespace zembrak::CameraAPI
