// 1080p H.264 decoding through H264Decoder (access-unit handling, recovery bookkeeping, NV12 transfer)
// beside libavcodec driven directly with the same single-threaded software decoder and NV12 output, and
// beside the ffmpeg CLI decoding the same file to raw NV12 (one process per iteration, start-up
// included). Two streams, encoded by the ffmpeg CLI when the benchmark starts: limited range (yuv420p)
// and full range (yuvj420p, what many IP cameras send), argument 0 and 1.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

using namespace zembrak::CameraAPI;

namespace {

// Both the number of frames ffmpeg is asked for and the number of access units each benchmark
// insists on before it measures.
constexpr int kFrames = 60;

// Starts args[0], looked up on PATH, and blocks until it ends. The result is true only for a
// normal exit with status 0; a failed fork or a child killed by a signal gives false.
bool Run(std::vector<std::string> args) {
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // The pointers refer into the strings of args, which stay alive until execvp replaces the
        // process. execvp needs the closing null pointer to find the end of the list.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit ends the child without running exit handlers or
        // flushing output buffers copied from the benchmark process.
        _exit(127);
    }
    int status = 0;
    // Waits again when a signal interrupts waitpid, so status is filled in before it is read.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

enum StreamKind { kLimited = 0, kFull = 1 };

// The spans in units own nothing and are cut from bytes, so bytes must stay unchanged as long as
// units is used. Copying a Stream would leave the copy's units pointing into the original's
// buffer.
struct Stream {
    std::string dir;
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<std::span<const uint8_t>> units;
};

// On failure the stream comes back with what was filled in so far. Empty units make the benchmarks
// skip, and dir is set as soon as the directory exists, so main can remove it even when ffmpeg
// failed.
Stream EncodeStream(StreamKind kind) {
    Stream s;
    // A writable array, because mkdtemp replaces the six X characters in place.
    char dir[] = "/tmp/zbk_video_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return s;
    }
    s.dir = dir;
    s.path = s.dir + (kind == kFull ? "/1080p_full.h264" : "/1080p.h264");
    // Without B-frames (-bf 0), decoding order is also display order. Key frames come at most 30
    // frames apart, so the 60 frames hold at least two, and the Annex B output has the start codes
    // that mark where units begin.
    if (!Run({"ffmpeg",    "-hide_banner",
              "-loglevel", "error",
              "-nostdin",  "-y",
              "-f",        "lavfi",
              "-i",        "testsrc2=size=1920x1080:rate=30",
              "-frames:v", std::to_string(kFrames),
              "-c:v",      "libx264",
              "-pix_fmt",  kind == kFull ? "yuvj420p" : "yuv420p",
              "-preset",   "veryfast",
              "-bf",       "0",
              "-g",        "30",
              "-bsf:v",    "h264_mp4toannexb",
              "-f",        "h264",
              s.path})) {
        return s;
    }
    std::ifstream in(s.path, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.units = H264AccessUnit::SplitStream(H264AccessUnit::Codec::H264, s.bytes);
    return s;
}

// The first call encodes both streams, whichever kind it asks for. The benchmarks call it before
// their loops, so encoding is not measured.
const Stream& TheStream(int64_t kind) {
    static const Stream limited = EncodeStream(kLimited);
    static const Stream full = EncodeStream(kFull);
    return kind == kFull ? full : limited;
}

void BM_H264Decode1080p_Ours(benchmark::State& state) {
    const Stream& s = TheStream(state.range(0));
    // Exactly one access unit per frame is required, as the item count below assumes; a failed or
    // partial encode skips the benchmark.
    if (s.units.size() != std::size_t(kFrames)) {
        state.SkipWithError("could not encode the test stream with ffmpeg");
        return;
    }
    // The units are copied into Image objects before the loop, so preparing the input is not
    // measured.
    std::vector<Image> units(s.units.size());
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        units[i].Create(unsigned(s.units[i].size()), 0u, PT_ZBK_H264);
        units[i].Copy(s.units[i].data(), unsigned(s.units[i].size()));
        units[i].frame_num = i;
        units[i].time_stamp = i;
    }
    Image picture;
    for (auto _ : state) {
        // A new decoder per iteration starts at the first key frame with no state from the
        // previous pass. Its set-up is part of the measured time.
        H264Decoder decoder;
        decoder.Initialize();
        for (Image& unit : units) {
            if (decoder.Decode(&unit, &picture, YUV420_NV12) != ZBK_OK) {
                state.SkipWithError("decode failed");
                return;
            }
        }
        benchmark::DoNotOptimize(picture.data);
    }
    // One item is one frame, so the report shows frames per second: 10 iterations count as 600
    // items.
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// Limited range only: libswscale rebuilds a cached context for a full-range picture every time (and warns).
void BM_H264Decode1080p_Libavcodec(benchmark::State& state) {
    const Stream& s = TheStream(kLimited);
    if (s.units.size() != std::size_t(kFrames)) {
        state.SkipWithError("could not encode the test stream with ffmpeg");
        return;
    }
    // NV12 takes one and a half bytes per pixel: 1920 * 1080 * 3 / 2 = 3,110,400 bytes.
    std::vector<uint8_t> nv12(std::size_t(1920) * 1080 * 3 / 2);
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        ctx->thread_type = 0;
        avcodec_open2(ctx, codec, nullptr);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        SwsContext* sws = nullptr;
        std::vector<uint8_t> padded;
        for (std::span<const uint8_t> unit : s.units) {
            // libavcodec may read past the end of a packet, so the data is followed by zeroed
            // padding. The packet size below leaves the padding out.
            padded.assign(unit.begin(), unit.end());
            padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            packet->data = padded.data();
            packet->size = int(unit.size());
            avcodec_send_packet(ctx, packet);
            // One packet need not give exactly one frame, so frames are taken until the decoder
            // has none ready.
            while (avcodec_receive_frame(ctx, frame) == 0) {
                sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format),
                                           frame->width, frame->height, AV_PIX_FMT_NV12, SWS_FAST_BILINEAR,
                                           nullptr, nullptr, nullptr);
                uint8_t* planes[4];
                int lines[4];
                // Points the planes into nv12 with no row padding: luma at offset 0 and the
                // interleaved chroma at 1920 * 1080 = 2,073,600, both with 1920-byte rows.
                av_image_fill_arrays(planes, lines, nv12.data(), AV_PIX_FMT_NV12, frame->width, frame->height,
                                     1);
                sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, lines);
                av_frame_unref(frame);
            }
        }
        benchmark::DoNotOptimize(nv12.data());
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_H264Decode1080p_FFmpegCLI(benchmark::State& state) {
    const Stream& s = TheStream(state.range(0));
    if (s.units.size() != std::size_t(kFrames)) {
        state.SkipWithError("could not encode the test stream with ffmpeg");
        return;
    }
    std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-threads",
                                     "1",      "-i",           s.path};
    if (state.range(0) == kFull) {
        // Full range kept, as H264Decoder keeps it.
        args.insert(args.end(), {"-vf", "scale=out_range=full"});
    }
    // Raw frames go to /dev/null, so decoding and conversion are measured but no disk writes.
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "nv12", "-y", "/dev/null"});
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!Run(args)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        // The work happens in a child process, so the wall time from fork to exit is reported by
        // hand. This goes together with UseManualTime in the registration.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

BENCHMARK(BM_H264Decode1080p_Ours)->Arg(kLimited)->Arg(kFull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Decode1080p_Libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_H264Decode1080p_FFmpegCLI)
    ->Arg(kLimited)
    ->Arg(kFull)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
    // Written out instead of using BENCHMARK_MAIN, so that the temporary directories can be
    // removed once the benchmarks have run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (StreamKind kind : {kLimited, kFull}) {
        // An empty dir means no directory was created. The error_code form of remove_all keeps a
        // failed removal from throwing.
        if (!TheStream(kind).dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(TheStream(kind).dir, ignored);
        }
    }
    return 0;
}
