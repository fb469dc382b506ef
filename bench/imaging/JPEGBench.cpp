// JPEG encode and decode at 1920 x 1080 through our wrappers (Image::Save, JPEGEncoder, JPEGDecoder) beside
// TurboJPEG called directly with the same settings, so the wrapper overhead shows in one run. The encoders
// of both sides compress into an output buffer sized once by tjBufSize; the growing one shows what an
// empty buffer handed over every call costs.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"
#include "ZembrakCameraAPI/imaging/internal/JPEGEncoder.h"

using namespace zembrak::CameraAPI;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kQuality = 95;

// Smooth gradients with fine texture: compresses like a camera frame, not like noise or a flat field.
const std::vector<std::uint8_t>& Frame() {
    static const std::vector<std::uint8_t> frame = [] {
        std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 3];
                p[0] = std::uint8_t(127 + 100 * std::sin(x / 97.0) * std::cos(y / 53.0) + (x * y) % 7);
                p[1] = std::uint8_t((x + y) / 12 + ((x ^ y) & 7));
                p[2] = std::uint8_t(255 * x / kWidth);
            }
        }
        return pixels;
    }();
    return frame;
}

// TurboJPEG called directly the way that compresses fastest: one compressor, and an output buffer sized
// once by tjBufSize that it never has to grow.
const std::vector<std::uint8_t>& Compressed() {
    static const std::vector<std::uint8_t> jpeg = [] {
        tjhandle handle = tjInitCompress();
        std::vector<std::uint8_t> out(tjBufSize(kWidth, kHeight, TJSAMP_444));
        unsigned char* buffer = out.data();
        unsigned long size = static_cast<unsigned long>(out.size());
        tjCompress2(handle, Frame().data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size, TJSAMP_444,
                    kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC);
        tjDestroy(handle);
        out.resize(size);
        return out;
    }();
    return jpeg;
}

std::string ScratchFile() {
    return "/tmp/zbk_jpeg_bench_" + std::to_string(::getpid()) + ".jpg";
}

// Image::Save of an RGB8 frame as JPEG, as an application saves frames: encode and write the file.
void BM_JPEGSave_Ours(benchmark::State& state) {
    Image image;
    image.Create(kWidth, kHeight, RGB8, 0);
    std::copy(Frame().begin(), Frame().end(), image.data);
    const std::string path = ScratchFile();
    for (auto _ : state) {
        if (image.Save(path.c_str(), JPEG) != ZBK_OK) {
            state.SkipWithError("save failed");
            break;
        }
    }
    // The same bytes as TurboJPEG's own.
    std::ifstream in(path, std::ios::binary);
    if (std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}) != Compressed()) {
        state.SkipWithError("the saved JPEG differs from TurboJPEG's");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(Frame().size()));
}

// TurboJPEG into a sized buffer, then the same file writing (fopen, fwrite, fclose).
void BM_JPEGSave_TurboJPEG(benchmark::State& state) {
    const auto& frame = Frame();
    tjhandle handle = tjInitCompress();
    std::vector<std::uint8_t> out(tjBufSize(kWidth, kHeight, TJSAMP_444));
    const std::string path = ScratchFile();
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        unsigned long size = static_cast<unsigned long>(out.size());
        if (tjCompress2(handle, frame.data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size, TJSAMP_444,
                        kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("tjCompress2 failed");
            break;
        }
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr || std::fwrite(buffer, 1, size, file) != size || std::fclose(file) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    tjDestroy(handle);
    std::remove(path.c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

// The encoder alone, as the calling thread's encoder keeps it from frame to frame.
void BM_JPEGEncode_Ours(benchmark::State& state) {
    const auto& frame = Frame();
    JPEGEncoder& encoder = JPEGEncoder::ForThisThread();
    for (auto _ : state) {
        if (encoder.Encode(frame, kWidth, kHeight, 24, kQuality) != ZBK_OK) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(encoder.Compressed().data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

void BM_JPEGEncode_TurboJPEG(benchmark::State& state) {
    const auto& frame = Frame();
    tjhandle handle = tjInitCompress();
    std::vector<std::uint8_t> out(tjBufSize(kWidth, kHeight, TJSAMP_444));
    for (auto _ : state) {
        unsigned char* buffer = out.data();
        unsigned long size = static_cast<unsigned long>(out.size());
        if (tjCompress2(handle, frame.data(), kWidth, 0, kHeight, TJPF_RGB, &buffer, &size, TJSAMP_444,
                        kQuality, TJFLAG_FASTDCT | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError("tjCompress2 failed");
        }
        benchmark::DoNotOptimize(buffer);
    }
    tjDestroy(handle);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(frame.size()));
}

// TurboJPEG handed an empty buffer every call, which it allocates and grows by reallocation.
void BM_JPEGEncode_TurboJPEGGrowing(benchmark::State& state) {
    const auto& frame = Frame();
    tjhandle handle = tjInitCompress();
    for (auto _ : state) {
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

void BM_JPEGDecode_Ours(benchmark::State& state) {
    const auto scale = static_cast<JpegScale>(state.range(0));
    const auto& jpeg = Compressed();
    Image src;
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
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kWidth) * kHeight * 3);
}

void BM_JPEGDecode_TurboJPEG(benchmark::State& state) {
    const int scale = int(state.range(0));
    const auto& jpeg = Compressed();
    tjhandle handle = tjInitDecompress();
    const int width = (kWidth + scale - 1) / scale;
    const int height = (kHeight + scale - 1) / scale;
    std::vector<std::uint8_t> out(std::size_t(width) * height * 3);
    for (auto _ : state) {
        int w = 0, h = 0, sub = 0, cs = 0;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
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

BENCHMARK(BM_JPEGSave_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGSave_TurboJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGEncode_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGEncode_TurboJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGEncode_TurboJPEGGrowing)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGDecode_Ours)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JPEGDecode_TurboJPEG)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
