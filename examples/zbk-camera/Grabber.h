#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Conversions.h"
#include "Options.h"
#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/H264Decoder.h"
#include "ZembrakCameraAPI/H265Decoder.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"

namespace zbk_camera {

// Grabs frames from a connected camera: counts complete, incomplete and lost frames, converts and saves
// as the settings say, shows a progress line, and prints its own figures and the camera's statistics.
// Compressed frames (JPEG from ZBK cameras, H.264 and H.265 from HXS and JWD cameras) are decoded
// first whenever their pixels are needed.
class Grabber {
public:
    struct Result {
        uint64_t frames = 0;
        uint64_t incomplete = 0;
        // Frames the camera sent that never arrived, from gaps in the frame numbers.
        uint64_t lost = 0;
        uint64_t timeouts = 0;
        uint64_t bytes = 0;
        double seconds = 0;
        std::vector<std::string> savedFiles;
    };

    Grabber(zembrak::CameraAPI::Camera& camera, const GrabSettings& settings, std::ostream& out);

    // Throws UsageError, before acquisition starts, when the camera's frames cannot be converted as the
    // settings say; std::runtime_error when acquisition cannot start, and when the camera is lost or stops
    // sending, after the figures of the frames grabbed until then are printed.
    Result Run();

private:
    // What the camera sends, as far as it says.
    std::optional<Conversions::Frames> FramesOfCamera();
    // Throws UsageError, naming the formats the frames do take, when --convert asks for one they cannot
    // become.
    void CheckConversion();
    // Takes frames until there are as many as asked (the empty text), or until the grab cannot go on:
    // then the reason, for the user.
    std::string Grab(Result& result);
    void Count(const zembrak::CameraAPI::Image& image, bool complete, Result& result);
    // The frame's pixels, decoded and converted as the settings say; null while a video decoder has no
    // picture yet.
    const zembrak::CameraAPI::Image* Pixels(zembrak::CameraAPI::Image& frame);
    void Save(const zembrak::CameraAPI::Image& pixels, uint64_t frameNumber, Result& result);
    void ShowProgress(const Result& result, bool last);
    void PrintStatistics(const Result& result);

    zembrak::CameraAPI::Camera& camera_;
    const GrabSettings& settings_;
    std::ostream& out_;
    bool interactive_;
    bool haveFrameNumber_ = false;
    uint64_t lastFrameNumber_ = 0;
    double lastProgress_ = 0;
    zembrak::CameraAPI::Image decoded_;
    zembrak::CameraAPI::Image converted_;
    zembrak::CameraAPI::JPEGDecoder jpeg_;
    zembrak::CameraAPI::H264Decoder h264_;
    zembrak::CameraAPI::H265Decoder h265_;
};

}  // namespace zbk_camera
