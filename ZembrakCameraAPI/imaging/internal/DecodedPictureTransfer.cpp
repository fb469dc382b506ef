#include "ZembrakCameraAPI/imaging/internal/DecodedPictureTransfer.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace zembrak::CameraAPI::DecodedPictureTransfer {

namespace {

// Bytes of the image's packed NV12 layout (12 bits per pixel, rounded down as Image::Create does).
uint64_t PackedSize(int w, int h) {
    return uint64_t(w) * uint64_t(h) * 12 / 8;
}

// Re-creates the target unless it already is a w x h NV12 image of exactly the packed size.
int MakeUsable(Image& target, int w, int h, uint64_t n) {
    const bool usable = target.data != nullptr && target.data_size == n && target.width == w &&
                        target.height == h && target.pixel_format == YUV420_NV12 &&
                        target.AllocatedDataSize() >= n;
    if (!usable) {
        try {
            target.Create(w, h, YUV420_NV12, 0);
        } catch (const std::bad_alloc&) {
            return AVERROR(ENOMEM);
        } catch (const std::invalid_argument&) {
            return AVERROR(EINVAL);
        }
    }
    if (target.data == nullptr || target.DataBytes().size() < n) {
        return AVERROR(ENOMEM);
    }
    if (target.width != w || target.height != h || target.pixel_format != YUV420_NV12) {
        return AVERROR(EINVAL);
    }
    return 0;
}

// Copies `rows` rows of `width` bytes from a strided plane, stopping when the destination is full.
uint8_t* CopyRows(uint8_t* out, uint8_t* outEnd, const uint8_t* plane, int lineSize, int rows, int width) {
    for (int r = 0; r < rows && out < outEnd; ++r) {
        const std::size_t n = std::min<std::size_t>(std::size_t(width), std::size_t(outEnd - out));
        std::memcpy(out, plane + std::ptrdiff_t(r) * lineSize, n);
        out += n;
    }
    return out;
}

// Makes `target` a packed NV12 picture of `picture`'s size and copies the luma plane into it: `out` is
// then where the chroma goes, `end` the end of the picture. A negative FFmpeg error if it cannot.
int CopyLuma(const AVFrame* picture, Image& target, uint8_t*& out, uint8_t*& end) {
    const int w = picture->width;
    const int h = picture->height;
    if (w <= 0 || h <= 0) {
        return AVERROR(EINVAL);
    }
    const uint64_t n = PackedSize(w, h);
    if (const int r = MakeUsable(target, w, h, n); r < 0) {
        return r;
    }
    end = target.data + n;
    out = CopyRows(target.data, end, picture->data[0], picture->linesize[0], h, w);
    return 0;
}

int CopyNV12(const AVFrame* picture, Image& target) {
    uint8_t* out = nullptr;
    uint8_t* end = nullptr;
    if (const int r = CopyLuma(picture, target, out, end); r < 0) {
        return r;
    }
    CopyRows(out, end, picture->data[1], picture->linesize[1], (picture->height + 1) / 2, picture->width);
    target.payload_type = PT_IMAGE;
    return 0;
}

// Interleaves the U and V planes of an 8-bit 4:2:0 planar picture into the packed NV12 layout: copying
// the samples keeps the picture's range and costs less than a conversion.
int CopyPlanar420(const AVFrame* picture, Image& target) {
    const int w = picture->width;
    const int h = picture->height;
    uint8_t* out = nullptr;
    uint8_t* end = nullptr;
    if (const int r = CopyLuma(picture, target, out, end); r < 0) {
        return r;
    }
    for (int row = 0; row < (h + 1) / 2 && out < end; ++row) {
        const uint8_t* u = picture->data[1] + std::ptrdiff_t(row) * picture->linesize[1];
        const uint8_t* v = picture->data[2] + std::ptrdiff_t(row) * picture->linesize[2];
        const std::size_t bytes = std::min<std::size_t>(std::size_t(w), std::size_t(end - out));
        std::size_t i = 0;
        for (; i + 1 < bytes; i += 2) {
            out[i] = u[i / 2];
            out[i + 1] = v[i / 2];
        }
        if (i < bytes) {
            out[i] = u[i / 2];
        }
        out += bytes;
    }
    target.payload_type = PT_IMAGE;
    return 0;
}

// swscale takes the deprecated full-range formats as their plain twins plus a range, warning each time it
// makes a context for one; naming the twin and the range directly does the same without the warning.
AVPixelFormat PlainTwin(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

bool IsFullRange(const AVFrame* picture) {
    const auto format = AVPixelFormat(picture->format);
    return picture->color_range == AVCOL_RANGE_JPEG || PlainTwin(format) != format;
}

// The scaler for this picture: the cached one while geometry, format, range and matrix stay the same.
// The output keeps the picture's range and matrix, so only the sampling changes.
SwsContext* ScalerFor(const AVFrame* picture, TransferState& state) {
    const ScalerKey key{picture->width, picture->height, picture->format, IsFullRange(picture),
                        int(picture->colorspace)};
    if (state.scaler != nullptr && state.scalerKey == key) {
        return state.scaler;
    }
    sws_freeContext(state.scaler);
    state.scaler = sws_getContext(key.width, key.height, PlainTwin(AVPixelFormat(key.format)), key.width,
                                  key.height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (state.scaler == nullptr) {
        return nullptr;
    }
    const int* matrix = sws_getCoefficients(key.colorSpace);
    const int range = key.fullRange ? 1 : 0;
    sws_setColorspaceDetails(state.scaler, matrix, range, matrix, range, 0, 1 << 16, 1 << 16);
    state.scalerKey = key;
    return state.scaler;
}

int ScaleToNV12(const AVFrame* picture, Image& target, TransferState& state) {
    const int w = picture->width;
    const int h = picture->height;
    if (w <= 0 || h <= 0) {
        return AVERROR(EINVAL);
    }
    SwsContext* scaler = ScalerFor(picture, state);
    if (scaler == nullptr) {
        return AVERROR(EINVAL);
    }
    const int planarSize = av_image_get_buffer_size(AV_PIX_FMT_NV12, w, h, 1);
    if (planarSize < 0) {
        return planarSize;
    }
    const uint64_t n = PackedSize(w, h);
    if (const int r = MakeUsable(target, w, h, n); r < 0) {
        return r;
    }
    // With even sizes the NV12 planes are exactly the image layout and the scaler writes straight into
    // the target; odd sizes have one more chroma column and row than the layout keeps, so they go
    // through the staging buffer and are packed.
    const bool direct = uint64_t(planarSize) == n;
    uint8_t* buffer = target.data;
    if (!direct) {
        state.staging.resize(std::size_t(planarSize));
        buffer = state.staging.data();
    }
    uint8_t* planes[4] = {};
    int lineSizes[4] = {};
    const int filled = av_image_fill_arrays(planes, lineSizes, buffer, AV_PIX_FMT_NV12, w, h, 1);
    if (filled < 0) {
        return filled;
    }
    if (filled > planarSize) {
        return AVERROR(EINVAL);
    }
    if (sws_scale(scaler, picture->data, picture->linesize, 0, h, planes, lineSizes) <= 0) {
        return AVERROR(EINVAL);
    }
    if (!direct) {
        uint8_t* out = target.data;
        uint8_t* end = target.data + n;
        out = CopyRows(out, end, planes[0], lineSizes[0], h, w);
        CopyRows(out, end, planes[1], lineSizes[1], (h + 1) / 2, w);
    }
    target.payload_type = PT_IMAGE;
    return 0;
}

int TransferSoftware(const AVFrame* picture, Image& target, TransferState& state) {
    switch (picture->format) {
        case AV_PIX_FMT_NV12:
            return CopyNV12(picture, target);
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            return CopyPlanar420(picture, target);
        default:
            return ScaleToNV12(picture, target, state);
    }
}

}  // namespace

AVPixelFormat ChooseFormat(AVCodecContext*, const AVPixelFormat* formats) {
    if (formats == nullptr || formats[0] == AV_PIX_FMT_NONE) {
        return AV_PIX_FMT_NONE;
    }
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (*f == AV_PIX_FMT_NV12) {
            return *f;
        }
    }
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*f);
        if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) {
            return *f;
        }
    }
    return formats[0];
}

void TransferState::Release() {
    sws_freeContext(scaler);
    scaler = nullptr;
    scalerKey = ScalerKey{};
    av_frame_free(&transferFrame);
    staging = {};
}

int Transfer(const AVFrame* picture, Image& target, TransferState& state) {
    if (picture->hw_frames_ctx == nullptr) {
        return TransferSoftware(picture, target, state);
    }
    // A hardware surface is downloaded into the system-memory frame first.
    if (state.transferFrame == nullptr) {
        return AVERROR(EINVAL);
    }
    av_frame_unref(state.transferFrame);
    int r = av_hwframe_transfer_data(state.transferFrame, picture, 0);
    if (r >= 0) {
        r = TransferSoftware(state.transferFrame, target, state);
    }
    av_frame_unref(state.transferFrame);
    return r;
}

}  // namespace zembrak::CameraAPI::DecodedPictureTransfer
