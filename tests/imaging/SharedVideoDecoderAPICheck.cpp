// The video decoders through the shared library's exports only: construction, Initialize, the argument
// checks, a unit that is not video at all, Release.
#include <cstdio>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"

using namespace zembrak::CameraAPI;

namespace {

// Returns 0 when the decoder behaves and 1 at the first wrong answer, so main can combine the
// results into the exit code. The caller passes the payload type and decode error that belong to
// the codec.
template <typename Decoder>
int Check(const char* name, PayloadType payload, ErrorType failed) {
    Decoder decoder;
    if (decoder.Initialize() != ZBK_OK || !decoder.IsInitialized()) {
        std::printf("%s: Initialize failed\n", name);
        return 1;
    }
    Image src;
    Image dst;
    if (decoder.Decode(&src, &dst, YUV420_NV12) != ZBK_ERROR_INVALID_ARGUMENT) {
        std::printf("%s: an empty source was accepted\n", name);
        return 1;
    }
    const unsigned char junk[] = {0xFF, 0xEE, 0xDD, 0xCC};
    // These four bytes hold no 00 00 01 start code, and read as a big-endian length they ask for
    // far more data than follows.
    src.Create(sizeof junk, 0u, payload);
    src.Copy(junk, sizeof junk);
    const Error result = decoder.Decode(&src, &dst, YUV420_NV12);
    if (result != failed) {
        std::printf("%s: junk gave %d\n", name, Error(result).GetType());
        return 1;
    }
    decoder.Release();
    return decoder.IsInitialized() ? 1 : 0;
}

}  // namespace

int main() {
    // The bitwise | runs both checks even when one fails, where || would skip the second.
    return Check<H264Decoder>("H264Decoder", PT_ZBK_H264, ZBK_ERROR_FAILED_TO_DECODE_H264) |
           Check<H265Decoder>("H265Decoder", PT_ZBK_H265, ZBK_ERROR_FAILED_TO_DECODE_H265);
}
