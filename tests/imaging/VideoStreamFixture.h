#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/H264AccessUnit.h"

// Streams that the ffmpeg CLI encodes at test time, with ffmpeg's own decode of them as the reference,
// and a capture of FFmpeg's log so the decoders' texts can be checked.
namespace video_test {

struct EncodedStream {
    std::vector<uint8_t> bytes;
    std::vector<std::span<const uint8_t>> units;  // into `bytes`, split by our Annex-B code
    int width = 0;
    int height = 0;
    // ffmpeg's decode of the same file as NV12, one packed picture per entry, in output order.
    std::vector<std::vector<uint8_t>> reference;
};

// A fresh folder under /tmp, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Runs ffmpeg with the given arguments (all ours, nothing from outside); true on success.
bool RunFFmpeg(const std::vector<std::string>& args);
std::vector<uint8_t> ReadFile(const std::string& path);

// How ffmpeg's reference decode becomes NV12.
enum class Reference {
    // ffmpeg converts to NV12 itself (for full-range sources that includes compressing the range).
    FFmpegNV12,
    // The decoded 4:2:0 planes exactly as the decoder gives them, interleaved here: no conversion at all.
    RawPlanes,
};

// Encodes testsrc at `size` with `encoderArgs` (codec, pixel format, GOP...) into an elementary stream
// and decodes it back to NV12 with ffmpeg. Returns false and says why on failure.
bool Encode(zembrak::CameraAPI::H264AccessUnit::Codec codec, const std::string& dir, const std::string& name,
            int width, int height, int frames, const std::vector<std::string>& encoderArgs,
            EncodedStream& out, std::string& why, Reference reference = Reference::FFmpegNV12);

// A compressed image as the transport layer delivers it.
zembrak::CameraAPI::Image MakeUnit(std::span<const uint8_t> bytes, zembrak::CameraAPI::PayloadType type,
                                   uint64_t frameNumber, zembrak::CameraAPI::FrameType frameType);

// The frame type a camera would record: I for units holding an IDR/IRAP slice, else P.
zembrak::CameraAPI::FrameType RecordedType(zembrak::CameraAPI::H264AccessUnit::Codec codec,
                                           std::span<const uint8_t> unit);

// Records every FFmpeg log line up to INFO (and passes nothing on) until destroyed: the decoders' log hook
// passes its messages here, and while no decoder is open FFmpeg calls the recorder directly.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
    void Clear();
};

}  // namespace video_test
