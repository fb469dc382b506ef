/*
 * Supplies the video tests with encoded streams, reference pictures and captured log output.
 * Encode runs the ffmpeg program twice, first to make a stream from a test pattern and then to
 * decode it to raw pictures, which it repacks into the byte layout expected of the decoders.
 * MakeUnit and RecordedType turn single access units into images and frame types. LogCapture
 * collects messages in a list shared by the whole process, so two captures must not overlap: the
 * first to end would put the default callback back for both.
 */
#include "VideoStreamFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "ZembrakCameraAPI/imaging/internal/VideoDecoderLogHook.h"

using namespace zembrak::CameraAPI;

namespace video_test {

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array. On failure
    // path_ stays empty, which tells the destructor to remove nothing.
    char pattern[] = "/tmp/zbk_video_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        // The error_code overload reports failure without throwing a filesystem error out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

// Succeeds only if ffmpeg ran and exited with 0. A failed fork, a failed start or death by a
// signal gives false.
bool RunFFmpeg(const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        std::vector<char*> argv;
        static char program[] = "ffmpeg";
        argv.push_back(program);
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait, in which case it is started again.
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that can't be opened yields an empty vector, which Encode later reports as having no
// pictures or units.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Encode(H264AccessUnit::Codec codec, const std::string& dir, const std::string& name, int width,
            int height, int frames, const std::vector<std::string>& encoderArgs, EncodedStream& out,
            std::string& why, Reference reference) {
    const bool h264 = codec == H264AccessUnit::Codec::H264;
    const std::string stream = dir + "/" + name + (h264 ? ".h264" : ".h265");
    const std::string raw = dir + "/" + name + ".nv12";
    std::vector<std::string> args = {
        "-hide_banner",
        "-loglevel",
        "error",
        "-nostdin",
        "-y",
        "-f",
        "lavfi",
        "-i",
        "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=10",
        "-frames:v",
        std::to_string(frames)};
    // ffmpeg applies options to the next file named, so the encoder arguments must stand after the
    // input and before the output.
    args.insert(args.end(), encoderArgs.begin(), encoderArgs.end());
    args.insert(args.end(), {"-f", h264 ? "h264" : "hevc", stream});
    if (!RunFFmpeg(args)) {
        why = "ffmpeg could not encode " + stream;
        return false;
    }
    // Single-threaded reference decode; fast_bilinear matches the decoders' own conversion of formats
    // other than 4:2:0. The raw planes come in the decoder's own format, which ffmpeg then leaves alone.
    const bool raw420 = reference == Reference::RawPlanes;
    std::vector<std::string> decodeArgs = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                           "-threads",     "1",         "-i",    stream};
    if (raw420) {
        decodeArgs.insert(decodeArgs.end(), {"-f", "rawvideo", raw});
    } else {
        decodeArgs.insert(decodeArgs.end(),
                          {"-sws_flags", "fast_bilinear", "-f", "rawvideo", "-pix_fmt", "nv12", raw});
    }
    if (!RunFFmpeg(decodeArgs)) {
        why = "ffmpeg could not decode " + stream;
        return false;
    }
    out.bytes = ReadFile(stream);
    out.units = H264AccessUnit::SplitStream(codec, out.bytes);
    out.width = width;
    out.height = height;
    const std::vector<uint8_t> pictures = ReadFile(raw);
    // Chroma rows are padded to whole U/V pairs in ffmpeg's output but cut in the image. For 5x3,
    // uvWidth is 6, planar is 15 + 6 * 2 = 27 and packed is 22.
    const std::size_t uvWidth = 2 * ((std::size_t(width) + 1) / 2);
    const std::size_t planar = std::size_t(width) * height + uvWidth * ((std::size_t(height) + 1) / 2);
    const std::size_t packed = std::size_t(width) * height * 12 / 8;
    out.reference.clear();
    // An incomplete picture at the end of the file is dropped.
    for (std::size_t at = 0; at + planar <= pictures.size(); at += planar) {
        // Packed the way the decoders pack NV12 into an image: rows of `width` bytes, cut at the image size.
        std::vector<uint8_t> picture;
        picture.reserve(packed);
        const uint8_t* y = pictures.data() + at;
        picture.insert(picture.end(), y, y + std::size_t(width) * height);
        const uint8_t* uv = y + std::size_t(width) * height;
        // For 5x3, 7 chroma bytes are needed: row 0 gives 5 of its 6 bytes and row 1 gives the
        // last 2.
        for (std::size_t row = 0; picture.size() < packed; ++row) {
            const std::size_t n = std::min<std::size_t>(std::size_t(width), packed - picture.size());
            if (raw420) {
                // U plane then V plane, each (width + 1) / 2 samples a row.
                const std::size_t chromaWidth = uvWidth / 2;
                const uint8_t* u = uv + row * chromaWidth;
                // V starts after the complete U plane, whose row count is rounded up: 3 * 2 = 6
                // bytes in for 5x3.
                const uint8_t* v = uv + chromaWidth * ((std::size_t(height) + 1) / 2) + row * chromaWidth;
                for (std::size_t i = 0; i < n; ++i) {
                    picture.push_back(i % 2 == 0 ? u[i / 2] : v[i / 2]);
                }
            } else {
                picture.insert(picture.end(), uv + row * uvWidth, uv + row * uvWidth + n);
            }
        }
        out.reference.push_back(std::move(picture));
    }
    // ffmpeg can exit with 0 and still leave nothing usable, so empty results count as failure.
    if (out.reference.empty() || out.units.empty()) {
        why = "no pictures or access units in " + stream;
        return false;
    }
    return true;
}

Image MakeUnit(std::span<const uint8_t> bytes, PayloadType type, uint64_t frameNumber, FrameType frameType) {
    Image unit;
    unit.Create(unsigned(bytes.size()), 0u, type);
    unit.Copy(bytes.data(), unsigned(bytes.size()));
    unit.frame_num = frameNumber;
    // Time stamps follow from the frame number, so frame 3 gets 1300 and different frames don't
    // share one.
    unit.time_stamp = 1000 + frameNumber * 100;
    unit.frame_type = frameType;
    return unit;
}

// Type 5 is an H.264 IDR slice, and 16 to 21 are the H.265 random access pictures (BLA, IDR, CRA).
// Anything else counts as P, including an H.264 intra picture that is not IDR and a unit without
// NAL units.
FrameType RecordedType(H264AccessUnit::Codec codec, std::span<const uint8_t> unit) {
    for (const H264AccessUnit::NALUnit& n : H264AccessUnit::ListNALUnits(codec, unit)) {
        if (codec == H264AccessUnit::Codec::H264 && n.type == 5) {
            return FT_H26X_I;
        }
        if (codec == H264AccessUnit::Codec::H265 && n.type >= 16 && n.type <= 21) {
            return FT_H26X_I;
        }
    }
    return FT_H26X_P;
}

namespace {

// Guards g_lines, since FFmpeg may log from its decoder threads while a test reads.
std::mutex g_logMutex;
std::vector<std::string> g_lines;

void CaptureCallback(void*, int level, const char* format, va_list args) {
    // Higher levels are more verbose in FFmpeg, so this drops what lies beyond INFO.
    if (level > AV_LOG_INFO || format == nullptr) {
        return;
    }
    char line[1024];
    // Text beyond 1023 characters is cut off. Formatting happens before the lock is taken, which
    // keeps the locked part short.
    std::vsnprintf(line, sizeof line, format, args);
    std::string text(line, std::strlen(line));
    std::lock_guard lock(g_logMutex);
    g_lines.push_back(std::move(text));
}

}  // namespace

LogCapture::LogCapture() {
    // Lines left by an earlier capture must go before the callback starts adding new ones.
    Clear();
    av_log_set_level(AV_LOG_INFO);
    VideoDecoderLogHook::SetPassOn(CaptureCallback);
}

LogCapture::~LogCapture() {
    VideoDecoderLogHook::SetPassOn(av_log_default_callback);
}

// Returns a copy made under the lock, so callers can walk through it while logging continues.
std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard lock(g_logMutex);
    return g_lines;
}

// Searches each entry separately, so text that was split over two log calls is not found.
bool LogCapture::Contains(const std::string& text) const {
    std::lock_guard lock(g_logMutex);
    for (const std::string& l : g_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::Clear() {
    std::lock_guard lock(g_logMutex);
    g_lines.clear();
}

}  // namespace video_test
