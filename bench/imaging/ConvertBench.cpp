// Conversion kernels at camera frame sizes, one thread. scripts/bench sets these beside OpenCV. The plain
// names run the build Image::Convert dispatches to (AVX2 where available); Sse2 and Scalar the others.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ZembrakCameraAPI/imaging/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/kernels/Nv12ToRgb.h"
#include "ZembrakCameraAPI/imaging/kernels/Unpack12p.h"

namespace ip = zembrak::CameraAPI::ImageProc;

namespace {

std::vector<uint8_t> RandomBytes(std::size_t n) {
    std::mt19937 gen(12345);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<uint8_t> b(n);
    for (auto& v : b) {
        v = static_cast<uint8_t>(d(gen));
    }
    return b;
}

using Demosaic8 = void (*)(int, int, std::span<const uint8_t>, int, std::span<uint8_t>, bool, bool);

void RunDemosaic(benchmark::State& state, Demosaic8 kernel) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto src = RandomBytes(ip::Plane8Bytes(w, h));
    std::vector<uint8_t> dst(ip::Colour8Bytes(w, h, false));
    for (auto _ : state) {
        kernel(w, h, src, 1, dst, false, false);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BayerBilinear8(benchmark::State& s) {
    RunDemosaic(s, ip::DebayerBilinear8);
}
void BayerBilinear8Scalar(benchmark::State& s) {
    RunDemosaic(s, ip::scalar::DebayerBilinear8);
}
void BayerHQLinear8(benchmark::State& s) {
    RunDemosaic(s, ip::DebayerHQLinear8);
}
void BayerHQLinear8Scalar(benchmark::State& s) {
    RunDemosaic(s, ip::scalar::DebayerHQLinear8);
}

using Nv12 = void (*)(int, int, std::span<const uint8_t>, std::span<const uint8_t>, std::span<uint8_t>);

void RunNv12(benchmark::State& state, Nv12 kernel) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto src = RandomBytes(ip::Plane8Bytes(w, h) * 3 / 2);
    const std::span<const uint8_t> all(src);
    std::vector<uint8_t> dst(ip::Colour8Bytes(w, h, false));
    for (auto _ : state) {
        kernel(w, h, all.first(ip::Plane8Bytes(w, h)), all.subspan(ip::Plane8Bytes(w, h)), dst);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void Nv12ToRgb8(benchmark::State& s) {
    RunNv12(s, ip::ConvertNV12ToRGB);
}
void Nv12ToRgb8Scalar(benchmark::State& s) {
    RunNv12(s, ip::scalar::ConvertNV12ToRGB);
}

template <bool Sixteen>
void Unpack12p(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const auto src = RandomBytes(ip::Packed12Bytes(w, h));
    std::vector<uint8_t> dst(Sixteen ? ip::Plane16Bytes(w, h) : ip::Plane8Bytes(w, h));
    for (auto _ : state) {
        if constexpr (Sixteen) {
            ip::Unpack12pTo16(w, h, src, dst);
        } else {
            ip::Unpack12pTo8(w, h, src, dst);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

void BayerBilinear8Sse2(benchmark::State& s) {
    RunDemosaic(s, ip::sse2::DebayerBilinear8);
}
void BayerHQLinear8Sse2(benchmark::State& s) {
    RunDemosaic(s, ip::sse2::DebayerHQLinear8);
}
void Nv12ToRgb8Sse2(benchmark::State& s) {
    RunNv12(s, ip::sse2::ConvertNV12ToRGB);
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({4096, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BayerBilinear8)->Apply(Sizes);
BENCHMARK(BayerBilinear8Sse2)->Apply(Sizes);
BENCHMARK(BayerBilinear8Scalar)->Apply(Sizes);
BENCHMARK(BayerHQLinear8)->Apply(Sizes);
BENCHMARK(BayerHQLinear8Sse2)->Apply(Sizes);
BENCHMARK(BayerHQLinear8Scalar)->Apply(Sizes);
BENCHMARK(Nv12ToRgb8)->Apply(Sizes);
BENCHMARK(Nv12ToRgb8Sse2)->Apply(Sizes);
BENCHMARK(Nv12ToRgb8Scalar)->Apply(Sizes);
BENCHMARK_TEMPLATE(Unpack12p, false)->Apply(Sizes)->Name("Unpack12pTo8");
BENCHMARK_TEMPLATE(Unpack12p, true)->Apply(Sizes)->Name("Unpack12pTo16");

BENCHMARK_MAIN();
