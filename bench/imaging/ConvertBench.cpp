// Image conversions beside OpenCV on equal terms: every contender writes into an output it reuses, one
// thread is timed by its thread CPU time, all threads by wall time, the contenders of a case take turns
// within each round, and each figure is the best of the rounds (a shared machine only ever slows a run
// down). scripts/bench prints the table (convert_table.py).
//
// Each large case runs twice: with a cached source (the same frame converted again, so the converting
// threads find it in their caches) and with a fresh one, which another thread rewrites right before
// every conversion, as frames arrive from a camera. Only the conversion itself is timed.
//
// Usage: image_convert_bench [rounds] [case-filter] [cached|fresh|both] [sizes] [split-from]
// `case-filter` keeps the cases whose name contains one of its |-separated parts.
// `sizes` lists the frame sizes (default 16x16,1920x1080,4096x3000); `split-from` replaces the pixel
// counts from which the library splits a conversion between threads (1 splits everything), for
// measuring them.
// Output: one JSON object per line and contender.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ThermalUtil.h"
#include "ZembrakCameraAPI/imaging/internal/ConvertThreadPool.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"

using namespace zembrak::CameraAPI;
namespace ip = ImageProc;

namespace {

double ThreadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

enum class Threads { One, All };

// Rewrites source buffers on a thread of its own, so that the next conversion finds them in that thread's
// caches (or in memory) rather than in its own. Each rewrite inverts every byte: a conversion then sees
// the frame and its negative in turn, the same sequence for every contender.
class Writer {
public:
    Writer() : thread_([this] { Loop(); }) {}
    ~Writer() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Returns once the buffers have been rewritten.
    void Rewrite(std::vector<std::span<uint8_t>> buffers) {
        std::unique_lock lock(mutex_);
        buffers_ = std::move(buffers);
        pending_ = true;
        wake_.notify_all();
        done_.wait(lock, [this] { return !pending_; });
    }

private:
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ || stop_; });
            if (stop_) {
                return;
            }
            for (std::span<uint8_t> b : buffers_) {
                Invert(b);
            }
            pending_ = false;
            done_.notify_all();
        }
    }
    static void Invert(std::span<uint8_t> b) {
        std::size_t i = 0;
        for (; i + 8 <= b.size(); i += 8) {
            uint64_t v;
            std::memcpy(&v, b.data() + i, 8);
            v = ~v;
            std::memcpy(b.data() + i, &v, 8);
        }
        for (; i < b.size(); ++i) {
            b[i] = static_cast<uint8_t>(~b[i]);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::span<uint8_t>> buffers_;
    bool pending_ = false;
    bool stop_ = false;
    std::thread thread_;
};

Writer& TheWriter() {
    static Writer writer;
    return writer;
}

struct Contender {
    std::string name;
    Threads threads;
    std::function<void()> run;
    // With a fresh source: the buffers the writer rewrites before every run.
    std::vector<std::span<uint8_t>> fresh{};
    long iterations = 0;
    double bestCPU = 1e30;
    double bestWall = 1e30;
    // Every round's figures, for the medians.
    std::vector<double> cpus{};
    std::vector<double> walls{};
    void Add(double cpu, double wall) {
        bestCPU = std::min(bestCPU, cpu);
        bestWall = std::min(bestWall, wall);
        cpus.push_back(cpu);
        walls.push_back(wall);
    }
};

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Outputs live as long as their case, so every call reuses its own.
struct Outputs {
    std::vector<std::unique_ptr<Image>> images;
    std::vector<std::unique_ptr<cv::Mat>> mats;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> buffers;
    Image* NewImage() { return images.emplace_back(std::make_unique<Image>()).get(); }
    cv::Mat* NewMat() { return mats.emplace_back(std::make_unique<cv::Mat>()).get(); }
    std::vector<uint8_t>* NewBuffer(std::size_t n) {
        return buffers.emplace_back(std::make_unique<std::vector<uint8_t>>(n)).get();
    }
};

struct Case {
    std::string conversion;
    int width;
    int height;
    bool fresh = false;
    // What the contenders read: the buffers a fresh case has rewritten before every run.
    std::vector<std::span<uint8_t>> sources{};
    std::vector<Contender> contenders{};
    std::unique_ptr<Outputs> outputs = std::make_unique<Outputs>();
};

// The pixel count from which our all-cores contenders split (0: the library's own choice).
std::size_t splitFrom = 0;

void UseThreads(const Contender& c) {
    const bool ours = c.name.rfind("ours", 0) == 0;
    cv::setNumThreads(c.threads == Threads::One ? 1 : -1);
    // Our other contenders convert every frame on the calling thread, as if it were too small to split:
    // the pool's workers stay started, as an application's do from one conversion to the next (a lower
    // thread limit would stop them, and every round would time their start).
    ConvertThreadPool::SetParallelPixels(ours && c.threads == Threads::All
                                             ? splitFrom
                                             : std::numeric_limits<std::size_t>::max());
}

// Times each run on its own, after the writer has rewritten the source.
void MeasureFresh(Contender& c) {
    UseThreads(c);
    c.run();  // start worker threads
    if (c.iterations == 0) {
        c.iterations = 1;
    }
    double cpu = 0;
    double wall = 0;
    long runs = 0;
    // At least c.iterations runs and 20 ms of conversion, so that short conversions are not timed alone.
    while (runs < c.iterations || wall < 0.02) {
        TheWriter().Rewrite(c.fresh);
        const double cpu0 = ThreadCPUSeconds();
        const double wall0 = WallSeconds();
        c.run();
        wall += WallSeconds() - wall0;
        cpu += ThreadCPUSeconds() - cpu0;
        ++runs;
    }
    c.iterations = runs;
    c.Add(cpu / static_cast<double>(runs), wall / static_cast<double>(runs));
}

void Measure(Contender& c) {
    if (!c.fresh.empty()) {
        MeasureFresh(c);
        return;
    }
    UseThreads(c);
    c.run();  // warm caches, start worker threads
    if (c.iterations == 0) {
        long n = 1;
        for (;;) {
            const double start = WallSeconds();
            for (long i = 0; i < n; ++i) {
                c.run();
            }
            if (WallSeconds() - start > 0.02 || n > (1 << 24)) {
                break;
            }
            n *= 2;
        }
        c.iterations = n;
    }
    const double cpu0 = ThreadCPUSeconds();
    const double wall0 = WallSeconds();
    for (long i = 0; i < c.iterations; ++i) {
        c.run();
    }
    const double wall = (WallSeconds() - wall0) / static_cast<double>(c.iterations);
    const double cpu = (ThreadCPUSeconds() - cpu0) / static_cast<double>(c.iterations);
    c.Add(cpu, wall);
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> b(n);
    for (std::size_t i = 0; i < n; i += 4) {
        const uint32_t v = gen();
        std::memcpy(b.data() + i, &v, std::min<std::size_t>(4, n - i));
    }
    return b;
}

// The inputs of one frame size, shared by every case of that size.
struct Frame {
    int w, h;
    Image raw8, rgb, rgba, mono, nv12, packed, raw12, thermal;
    cv::Mat cvRaw8, cvRGB, cvRGBA, cvMono, cvNV12, cvThermal;
};

void Fill(Image& img, int w, int h, PixelFormat f, uint32_t seed) {
    img.Create(w, h, f, 0);
    const auto bytes = RandomBytes(img.AllocatedDataSize(), seed);
    std::memcpy(img.data, bytes.data(), bytes.size());
}

void MakeFrame(Frame& f, int w, int h) {
    f.w = w;
    f.h = h;
    Fill(f.raw8, w, h, BayerRG8, 1);
    Fill(f.rgb, w, h, RGB8, 2);
    Fill(f.rgba, w, h, RGBa8, 3);
    Fill(f.mono, w, h, Mono8, 4);
    Fill(f.packed, w, h, BayerRG12p, 6);
    f.nv12.Create(w, h, YUV420_NV12, 0);
    {
        const auto bytes = RandomBytes(f.nv12.AllocatedDataSize(), 5);
        std::memcpy(f.nv12.data, bytes.data(), bytes.size());
    }
    f.raw12.Create(w, h, BayerRG12, 0);
    f.thermal.Create(w, h, THERMAL16, 0);
    std::mt19937 gen(7);
    for (std::size_t i = 0; i < static_cast<std::size_t>(w) * h; ++i) {
        const uint16_t s12 = static_cast<uint16_t>(gen() & 0x0FFF);
        std::memcpy(f.raw12.data + 2 * i, &s12, 2);
        // A thermal scene: a smooth range with noise, stored big-endian.
        const auto t = static_cast<uint16_t>(20000 + (i % static_cast<std::size_t>(w)) * 3 + (gen() & 0xFF));
        f.thermal.data[2 * i] = static_cast<uint8_t>(t >> 8);
        f.thermal.data[2 * i + 1] = static_cast<uint8_t>(t & 0xFF);
    }
    f.cvRaw8 = cv::Mat(h, w, CV_8UC1, f.raw8.data);
    f.cvRGB = cv::Mat(h, w, CV_8UC3, f.rgb.data);
    f.cvRGBA = cv::Mat(h, w, CV_8UC4, f.rgba.data);
    f.cvMono = cv::Mat(h, w, CV_8UC1, f.mono.data);
    f.cvNV12 = cv::Mat(h * 3 / 2, w, CV_8UC1, f.nv12.data);
    f.cvThermal = cv::Mat(h, w, CV_16UC1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            f.cvThermal.at<uint16_t>(y, x) =
                static_cast<uint16_t>(f.thermal.data[2 * i] << 8 | f.thermal.data[2 * i + 1]);
        }
    }
}

void AddOurs(Case& c, const Image& src, PixelFormat to, DebayerMethod method) {
    Image* dst = c.outputs->NewImage();
    for (Threads t : {Threads::One, Threads::All}) {
        c.contenders.push_back({t == Threads::One ? "ours" : "ours all cores", t, [&src, dst, to, method] {
                                    if (src.Convert(dst, to, method) != ZBK_OK) {
                                        std::abort();
                                    }
                                }});
    }
}

void AddOpenCv(Case& c, std::function<void(cv::Mat&)> op) {
    cv::Mat* dst = c.outputs->NewMat();
    for (Threads t : {Threads::One, Threads::All}) {
        c.contenders.push_back(
            {t == Threads::One ? "opencv" : "opencv default threads", t, [dst, op] { op(*dst); }});
    }
}

void AddMemcpy(Case& c, const Image& src, std::size_t outBytes) {
    auto* buffer = c.outputs->NewBuffer(outBytes);
    const std::size_t n = std::min(outBytes, src.AllocatedDataSize());
    c.contenders.push_back({"memcpy", Threads::One, [&src, buffer, n] {
                                std::memcpy(buffer->data(), src.data, n);
                                asm volatile("" : : "r"(buffer->data()) : "memory");
                            }});
}

using Demosaic8 = void (*)(int, int, std::span<const uint8_t>, int, std::span<uint8_t>, bool, bool);

void AddKernel(Case& c, const std::string& name, const Frame& f, Demosaic8 kernel) {
    auto* buffer = c.outputs->NewBuffer(ip::Colour8Bytes(f.w, f.h, false));
    c.contenders.push_back({name, Threads::One, [&f, buffer, kernel] {
                                kernel(f.w, f.h, f.raw8.DataBytes(), 1, *buffer, false, false);
                            }});
}

using ShuffleFn = void (*)(ip::Shuffle, std::span<const uint8_t>, std::span<uint8_t>, std::size_t,
                           ip::ShuffleStores);

// The kernel alone, with the stores the library picks for the whole image or with the given ones.
void AddShuffle(Case& c, const std::string& name, const Image& src, ip::Shuffle kind, ShuffleFn fn,
                std::optional<ip::ShuffleStores> stores = std::nullopt) {
    const std::size_t pixels = static_cast<std::size_t>(src.width) * src.height;
    const std::size_t outBytes = pixels * ip::ShuffleTargetBytes(kind);
    auto* buffer = c.outputs->NewBuffer(outBytes);
    const ip::ShuffleStores use =
        stores.value_or(ip::ShuffleStoresFor(pixels * ip::ShuffleSourceBytes(kind), outBytes));
    c.contenders.push_back({name, Threads::One, [&src, buffer, kind, fn, pixels, use] {
                                fn(kind, src.DataBytes(), *buffer, pixels, use);
                            }});
}

void ShuffleScalar(ip::Shuffle kind, std::span<const uint8_t> src, std::span<uint8_t> dst, std::size_t pixels,
                   ip::ShuffleStores) {
    ip::scalar::ShufflePixels(kind, src, dst, pixels);
}

struct Reorder {
    const char* name;
    Image Frame::*src;
    cv::Mat Frame::*cvSrc;
    PixelFormat to;
    int code;
    ip::Shuffle kind;
};

constexpr Reorder kReorders[] = {
    {"RGB8 -> BGR8", &Frame::rgb, &Frame::cvRGB, BGR8, cv::COLOR_RGB2BGR, ip::Shuffle::Swap3},
    {"RGB8 -> RGBa8", &Frame::rgb, &Frame::cvRGB, RGBa8, cv::COLOR_RGB2RGBA, ip::Shuffle::Append4},
    {"RGB8 -> BGRa8", &Frame::rgb, &Frame::cvRGB, BGRa8, cv::COLOR_RGB2BGRA, ip::Shuffle::Swap3To4},
    {"RGBa8 -> BGRa8", &Frame::rgba, &Frame::cvRGBA, BGRa8, cv::COLOR_RGBA2BGRA, ip::Shuffle::Swap4},
    {"RGBa8 -> RGB8", &Frame::rgba, &Frame::cvRGBA, RGB8, cv::COLOR_RGBA2RGB, ip::Shuffle::Drop4},
    {"RGBa8 -> BGR8", &Frame::rgba, &Frame::cvRGBA, BGR8, cv::COLOR_RGBA2BGR, ip::Shuffle::Swap4To3},
    {"Mono8 -> RGB8", &Frame::mono, &Frame::cvMono, RGB8, cv::COLOR_GRAY2RGB, ip::Shuffle::Grey3},
    {"Mono8 -> RGBa8", &Frame::mono, &Frame::cvMono, RGBa8, cv::COLOR_GRAY2RGBA, ip::Shuffle::Grey4},
};

std::span<uint8_t> Bytes(Image& img) {
    return img.DataBytes();
}

std::span<uint8_t> Bytes(cv::Mat& m) {
    return {m.data, m.total() * m.elemSize()};
}

void BuildCases(std::vector<Case>& cases, Frame& f, bool small) {
    auto add = [&](const std::string& name, std::vector<std::span<uint8_t>> sources) -> Case& {
        Case& c = cases.emplace_back(Case{name, f.w, f.h});
        c.sources = std::move(sources);
        return c;
    };
    for (const Reorder& r : kReorders) {
        if (small && r.kind != ip::Shuffle::Swap3) {
            continue;
        }
        Case& c = add(r.name, {Bytes(f.*(r.src))});
        const Image& src = f.*(r.src);
        AddOurs(c, src, r.to, HQ_LINEAR);
        const cv::Mat& m = f.*(r.cvSrc);
        const int code = r.code;
        AddOpenCv(c, [&m, code](cv::Mat& dst) { cv::cvtColor(m, dst, code); });
        if (!small) {
            AddShuffle(c, "ours SSSE3", src, r.kind, ip::ssse3::ShufflePixels);
            AddShuffle(c, "ours scalar", src, r.kind, ShuffleScalar);
            // The three ways of storing, whichever the library picked for this processor and size.
            AddShuffle(c, "stores plain", src, r.kind, ip::ShufflePixels, ip::ShuffleStores::Plain);
            AddShuffle(c, "stores fetch ahead", src, r.kind, ip::ShufflePixels,
                       ip::ShuffleStores::FetchAhead);
            AddShuffle(c, "stores streamed", src, r.kind, ip::ShufflePixels, ip::ShuffleStores::Streamed);
            AddMemcpy(c, src, static_cast<std::size_t>(f.w) * f.h * ip::ShuffleTargetBytes(r.kind));
        }
    }
    {
        Case& c = add("BayerRG8 -> BGR8 bilinear", {Bytes(f.raw8)});
        AddOurs(c, f.raw8, BGR8, BI_LINEAR);
        AddOpenCv(c, [&f](cv::Mat& dst) { cv::cvtColor(f.cvRaw8, dst, cv::COLOR_BayerBG2BGR); });
        if (!small) {
            AddKernel(c, "ours SSE2", f, ip::sse2::DebayerBilinear8);
            AddKernel(c, "ours scalar", f, ip::scalar::DebayerBilinear8);
            AddMemcpy(c, f.raw8, ip::Colour8Bytes(f.w, f.h, false));
        }
    }
    {
        Case& c = add("BayerRG8 -> BGR8 HQ_LINEAR", {Bytes(f.raw8)});
        AddOurs(c, f.raw8, BGR8, HQ_LINEAR);
        AddOpenCv(c, [&f](cv::Mat& dst) { cv::cvtColor(f.cvRaw8, dst, cv::COLOR_BayerBG2BGR_EA); });
        if (!small) {
            AddKernel(c, "ours SSE2", f, ip::sse2::DebayerHQLinear8);
            AddKernel(c, "ours scalar", f, ip::scalar::DebayerHQLinear8);
            AddMemcpy(c, f.raw8, ip::Colour8Bytes(f.w, f.h, false));
        }
    }
    if (small) {
        return;
    }
    {
        Case& c = add("NV12 -> RGB8", {Bytes(f.nv12)});
        AddOurs(c, f.nv12, RGB8, HQ_LINEAR);
        AddOpenCv(c, [&f](cv::Mat& dst) { cv::cvtColor(f.cvNV12, dst, cv::COLOR_YUV2RGB_NV12); });
    }
    {
        Case& c = add("NV12 -> BGRa8", {Bytes(f.nv12)});
        AddOurs(c, f.nv12, BGRa8, HQ_LINEAR);
        AddOpenCv(c, [&f](cv::Mat& dst) { cv::cvtColor(f.cvNV12, dst, cv::COLOR_YUV2BGRA_NV12); });
    }
    {
        Case& c = add("BayerRG12p -> BayerRG8", {Bytes(f.packed)});
        AddOurs(c, f.packed, BayerRG8, HQ_LINEAR);
        // No OpenCV code unpacks 12p; a plain loop over the byte triples is the reference.
        auto* buffer = c.outputs->NewBuffer(static_cast<std::size_t>(f.w) * f.h);
        c.contenders.push_back({"scalar loop", Threads::One, [&f, buffer] {
                                    const uint8_t* p = f.packed.data;
                                    uint8_t* o = buffer->data();
                                    const std::size_t pairs = buffer->size() / 2;
                                    for (std::size_t k = 0; k < pairs; ++k, p += 3) {
                                        o[2 * k] = static_cast<uint8_t>((p[0] | (p[1] & 0x0F) << 8) >> 4);
                                        o[2 * k + 1] = p[2];
                                    }
                                    asm volatile("" : : "r"(o) : "memory");
                                }});
    }
    {
        Case& c = add("BayerRG12 -> RGB8 HQ_LINEAR", {Bytes(f.raw12)});
        AddOurs(c, f.raw12, RGB8, HQ_LINEAR);
    }
    {
        Case& c = add("BayerRG12 -> RGB12 HQ_LINEAR", {Bytes(f.raw12)});
        AddOurs(c, f.raw12, RGB12, HQ_LINEAR);
    }
    {
        Case& c = add("THERMAL16 -> RGBa8", {Bytes(f.thermal), Bytes(f.cvThermal)});
        Image* dst = c.outputs->NewImage();
        for (Threads t : {Threads::One, Threads::All}) {
            c.contenders.push_back({t == Threads::One ? "ours" : "ours all cores", t, [&f, dst] {
                                        if (ThermalUtil::ApplyColorMap(&f.thermal, dst, Rainbow) != ZBK_OK) {
                                            std::abort();
                                        }
                                    }});
        }
        // OpenCV's way to the same picture: range, scale to 8 bits, palette, then RGBA order.
        cv::Mat* scaled = c.outputs->NewMat();
        cv::Mat* coloured = c.outputs->NewMat();
        cv::Mat* rgba = c.outputs->NewMat();
        for (Threads t : {Threads::One, Threads::All}) {
            c.contenders.push_back(
                {t == Threads::One ? "opencv" : "opencv default threads", t, [&f, scaled, coloured, rgba] {
                     double lo = 0, hi = 0;
                     cv::minMaxLoc(f.cvThermal, &lo, &hi);
                     const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
                     f.cvThermal.convertTo(*scaled, CV_8U, scale, -lo * scale);
                     cv::applyColorMap(*scaled, *coloured, cv::COLORMAP_JET);
                     cv::cvtColor(*coloured, *rgba, cv::COLOR_BGR2RGBA);
                 }});
        }
    }
}

// A fresh case times the conversions through the library and OpenCV, and the ways of storing; the other
// kernel and floor contenders of the cached case are left out.
void MakeFresh(Case& c) {
    c.fresh = true;
    std::erase_if(c.contenders, [](const Contender& k) {
        return k.name != "ours" && k.name != "ours all cores" && k.name != "opencv" &&
               k.name != "opencv default threads" && k.name.rfind("stores ", 0) != 0;
    });
    for (Contender& k : c.contenders) {
        k.fresh = c.sources;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string filter = argc > 2 ? argv[2] : "";
    const std::string sources = argc > 3 ? argv[3] : "both";
    const bool cached = sources != "fresh";
    const bool fresh = sources != "cached";
    std::vector<std::pair<int, int>> sizes;
    {
        const std::string list = argc > 4 ? argv[4] : "16x16,1920x1080,4096x3000";
        std::size_t at = 0;
        while (at < list.size()) {
            int w = 0, h = 0;
            if (std::sscanf(list.c_str() + at, "%dx%d", &w, &h) != 2 || w < 1 || h < 1) {
                std::fprintf(stderr, "bad size list: %s\n", list.c_str());
                return 2;
            }
            sizes.emplace_back(w, h);
            const std::size_t comma = list.find(',', at);
            at = comma == std::string::npos ? list.size() : comma + 1;
        }
    }
    if (argc > 5) {
        splitFrom = static_cast<std::size_t>(std::atoll(argv[5]));
    }
    std::vector<Frame> frames(sizes.size());
    std::vector<Case> cases;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const bool small = sizes[i].first < 64;
        MakeFrame(frames[i], sizes[i].first, sizes[i].second);
        if (cached || small) {
            BuildCases(cases, frames[i], small);
        }
        if (fresh && !small) {
            const std::size_t first = cases.size();
            BuildCases(cases, frames[i], small);
            for (std::size_t k = first; k < cases.size(); ++k) {
                MakeFresh(cases[k]);
            }
        }
    }
    // The filter keeps the cases whose name contains any of its |-separated parts.
    auto wanted = [&filter](const std::string& name) {
        std::size_t at = 0;
        for (;;) {
            const std::size_t bar = filter.find('|', at);
            const std::string part =
                filter.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
            if (name.find(part) != std::string::npos) {
                return true;
            }
            if (bar == std::string::npos) {
                return false;
            }
            at = bar + 1;
        }
    };
    std::erase_if(cases, [&](const Case& c) { return !wanted(c.conversion) || c.contenders.empty(); });
    for (Case& c : cases) {
        for (int r = 0; r < rounds; ++r) {
            // Rotate the order each round so that no contender always follows the same one.
            const std::size_t n = c.contenders.size();
            for (std::size_t k = 0; k < n; ++k) {
                Measure(c.contenders[(k + static_cast<std::size_t>(r)) % n]);
            }
        }
        // Free the case's outputs before the next one allocates its own.
        for (Contender& k : c.contenders) {
            k.run = nullptr;
        }
        c.outputs.reset();
        for (const Contender& k : c.contenders) {
            std::printf(
                "{\"conversion\": \"%s\", \"width\": %d, \"height\": %d, \"source\": \"%s\", \"contender\": "
                "\"%s\", \"threads\": \"%s\", \"cpu_ms\": %.6f, \"wall_ms\": %.6f, \"cpu_median_ms\": %.6f, "
                "\"wall_median_ms\": %.6f}\n",
                c.conversion.c_str(), c.width, c.height, c.fresh ? "fresh" : "cached", k.name.c_str(),
                k.threads == Threads::One ? "one" : "all", k.bestCPU * 1e3, k.bestWall * 1e3,
                Median(k.cpus) * 1e3, Median(k.walls) * 1e3);
        }
        std::fflush(stdout);
    }
    return 0;
}
