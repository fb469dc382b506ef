// JPEG encode and decode at 1920 x 1080 through our wrappers (JpegEncoder, JPEGDecoder) beside
// TurboJPEG called directly with the same settings, so the wrapper overhead shows in one run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "ZembrakCameraAPI/imaging/JpegEncoder.h"

using namespace zembrak::CameraAPI;

namespace {

// At three bytes per pixel, one frame of this size holds 1920 * 1080 * 3 = 6,220,800 bytes.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kQuality = 95;

// Smooth gradients with fine texture: compresses like a camera frame, not like noise or a flat field.
const std::vector<std::uint8_t>& Frame() {
    // The lambda runs on the first call only, and later calls return the same vector. The
    // benchmarks fetch the frame before their loops, so building it stays out of the measured
    // time.
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 3];
                // The waves give 27 to 227 and the remainder adds 0 to 6, so the value stays
                // within 27 to 233 and fits a byte.
                p[0] = std::uint8_t(127 + 100 * std::sin(x / 97.0) * std::cos(y / 53.0) + (x * y) % 7);
                p[1] = std::uint8_t((x + y) / 12 + ((x ^ y) & 7));
                p[2] = std::uint8_t(255 * x / kWidth);
            }
        }
        return pixels;
    }();
    return frame;
}

// Encodes the frame once, on the first call, so both decode benchmarks read the same JPEG bytes.
const std::vector<std::uint8_t>& Compressed() {
    static const std::vector<std::uint8_t> jpeg = [] {
        TurboJpegBuffer out;
        JpegEncoder::Encode(Frame(), kWidth, kHeight, 24, kQuality, out);
        // Copies the bytes out, because the encoder's buffer ends with the lambda while the
        // returned vector lives on.
        return std::vector<std::uint8_t>(out.Data(), out.Data() + out.Size());
    }();
    return jpeg;
}

void BM_JpegEncode_Ours(benchmark::State& state) {
    const auto& frame = Frame();
    for (auto _ : state) {
        // Declared inside the loop, so setting up and releasing the output buffer counts in each
        // iteration, as tjFree does in the direct benchmark.
        TurboJpegBuffer out;
        if (JpegEncoder::Encode(frame, kWidth, kHeight, 24, kQuality, out) != ZBK_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(out.Data());
    }
    // Counts raw RGB bytes, not JPEG bytes, so the reported rate does not depend on how well the
    // frame compresses.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

void BM_JpegEncode_TurboJpeg(benchmark::State& state) {
    const auto& frame = Frame();
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
        // A null pointer with size 0 makes TurboJPEG allocate the output itself, which is why each
        // iteration ends with tjFree.
        unsigned char* out = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, frame.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_444, kQuality,
                        TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("tjCompress2 failed");
        }
        benchmark::DoNotOptimize(out);
        tjFree(out);
    }
    tjDestroy(handle);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

void BM_JpegDecode_Ours(benchmark::State& state) {
    // The argument is cast straight to the enum, so the numbers given to Arg must be JpegScale
    // values as well as the divisors used by the direct benchmark.
    const auto scale = static_cast<JpegScale>(state.range(0));
    const auto& jpeg = Compressed();
    Image src;
    // A compressed image has no rows here: its byte count goes in as the first dimension and 0 as
    // the second.
    src.Create(unsigned(jpeg.size()), 0u, PT_JPEG);
    src.Copy(jpeg.data(), unsigned(jpeg.size()));
    JPEGDecoder decoder;
    decoder.Initialize();
    Image dst;
    for (auto _ : state) {
        if (decoder.Decode(&src, &dst, RGB8, scale) != ZBK_OK) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(dst.data);
    }
    // Counts the full-size frame at every scale, so rates at 1, 2 and 8 compare the same amount of
    // source picture.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kWidth) * kHeight * 3);
}

void BM_JpegDecode_TurboJpeg(benchmark::State& state) {
    const int scale = int(state.range(0));
    const auto& jpeg = Compressed();
    tjhandle handle = tjInitDecompress();
    // Rounds up, as TurboJPEG does for scaled sizes. Scale 8 gives (1920 + 7) / 8 = 240 by (1080 +
    // 7) / 8 = 135, so the buffer takes 97,200 bytes.
    const int width = (kWidth + scale - 1) / scale;
    const int height = (kHeight + scale - 1) / scale;
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
    for (auto _ : state) {
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        // TurboJPEG has no scale argument here: it picks the largest scaled size that fits the
        // given width and height.
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), width, 0, height, TJPF_RGB,
                          TJFLAG_FASTDCT) != 0) {
            state.SkipWithError("tjDecompress2 failed");
        }
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kWidth) * kHeight * 3);
}

}  // namespace

BENCHMARK(BM_JpegEncode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncode_TurboJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode_Ours)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode_TurboJpeg)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
