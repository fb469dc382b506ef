#include "Grabber.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "CameraSession.h"
#include "UsageError.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "ZembrakCameraAPI/Statistics.h"

namespace zbk_camera {

using namespace zembrak::CameraAPI;

namespace {

// Consecutive time-outs after which the camera is taken to have stopped sending.
constexpr uint64_t kTimeoutLimit = 3;

const char* Extension(FileFormat format) {
    switch (format) {
        case BMP:
            return "bmp";
        case TIFF:
            return "tiff";
        case JPEG:
            return "jpg";
        default:
            return "raw";
    }
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

Grabber::Grabber(Camera& camera, const GrabSettings& settings, std::ostream& out)
    : camera_(camera), settings_(settings), out_(out), interactive_(isatty(STDOUT_FILENO) != 0) {}

std::optional<Conversions::Frames> Grabber::FramesOfCamera() {
    switch (camera_.GetInterfaceType()) {
        case ZBK:
            return Conversions::Frames{Conversions::Frames::Kind::JPEG};
        case HXS:
        case JWD:
            return Conversions::Frames{Conversions::Frames::Kind::Video};
        default:
            break;
    }
    // The PixelFormat entries' values are the pixel-format codes of the frames.
    try {
        GenICam::CameraInterface nodeMap(&camera_);
        const auto format =
            static_cast<PixelFormat>(nodeMap.GetFeature<GenICam::IEnumeration>("PixelFormat").GetIntValue());
        return Conversions::Frames{Conversions::Frames::Kind::Pixels, format};
    } catch (Exception&) {
        return std::nullopt;
    }
}

void Grabber::CheckConversion() {
    if (!settings_.convertTo) {
        return;
    }
    // A camera that does not say what it sends is left to the frames themselves.
    const auto frames = FramesOfCamera();
    if (frames && !Conversions::Converts(*frames, *settings_.convertTo, settings_.debayer)) {
        throw UsageError(std::string("--convert ") +
                         PixelFormatUtil::GetPixelFormatName(*settings_.convertTo) +
                         " cannot take this camera's " + Conversions::Name(*frames) + " frames" +
                         (frames->kind == Conversions::Frames::Kind::Pixels
                              ? " with --debayer " + DebayerName(settings_.debayer)
                              : std::string()) +
                         "; they convert into " + Conversions::TargetsText(*frames, settings_.debayer));
    }
}

Grabber::Result Grabber::Run() {
    CheckConversion();
    if (!settings_.saveDirectory.empty()) {
        std::filesystem::create_directories(settings_.saveDirectory);
    }
    // Oldest first, with room for the application to fall behind for a moment without losing frames.
    Check(camera_.SetBufferMode(BM_BUFFERED, settings_.buffers), "setting the buffer mode");
    try {
        Check(camera_.Start(), "starting acquisition");
    } catch (Exception& e) {
        throw std::runtime_error(std::string("starting acquisition: ") + e.What());
    }
    // Whatever ends the grab, acquisition stops before the error is reported.
    struct StopOnExit {
        Camera& camera;
        bool armed = true;
        ~StopOnExit() {
            if (armed) {
                camera.Stop();
            }
        }
    } stopOnExit{camera_};

    Result result;
    const std::string ended = Grab(result);
    ShowProgress(result, true);
    PrintStatistics(result);
    if (!ended.empty()) {
        throw std::runtime_error(ended);
    }
    stopOnExit.armed = false;
    Check(camera_.Stop(), "stopping acquisition");
    for (const auto& file : result.savedFiles) {
        out_ << "Saved " << file << "\n";
    }
    return result;
}

std::string Grabber::Grab(Result& result) {
    Image image;
    uint64_t timeoutsInARow = 0;
    const auto start = std::chrono::steady_clock::now();
    while (result.frames < settings_.frames) {
        Error error = camera_.GetImage(&image, settings_.timeoutMs);
        result.seconds = Seconds(std::chrono::steady_clock::now() - start);
        // A lost camera (its heartbeat went unanswered, or its link went down) answers every call as one
        // that was never opened.
        if (error != ZBK_OK && error != ZBK_ERROR_INCOMPLETE_IMAGE &&
            (error == ZBK_ERROR_NOT_OPENED || !camera_.IsConnected())) {
            return "the camera was lost after " + std::to_string(result.frames) + " frames";
        }
        if (error == ZBK_ERROR_TIMEOUT) {
            ++result.timeouts;
            if (++timeoutsInARow >= kTimeoutLimit) {
                return "no frame for " + std::to_string(kTimeoutLimit * settings_.timeoutMs) +
                       " ms; the camera stopped sending";
            }
            continue;
        }
        timeoutsInARow = 0;
        const bool complete = error == ZBK_OK;
        if (!complete && error != ZBK_ERROR_INCOMPLETE_IMAGE) {
            Check(error, "grabbing a frame");
        }
        Count(image, complete, result);
        const bool saving = !settings_.saveDirectory.empty() &&
                            result.savedFiles.size() < size_t{settings_.saveCount} * settings_.formats.size();
        if (complete && (saving || settings_.convertTo)) {
            const Image* pixels = Pixels(image);
            if (pixels != nullptr && saving) {
                Save(*pixels, image.frame_num, result);
            }
        }
        result.seconds = Seconds(std::chrono::steady_clock::now() - start);
        ShowProgress(result, false);
    }
    return "";
}

void Grabber::Count(const Image& image, bool complete, Result& result) {
    ++result.frames;
    result.incomplete += complete ? 0 : 1;
    result.bytes += image.data_size;
    // Frame numbers count up by one per frame the camera sent; a number that does not go up starts a
    // new count (a wrapped counter or a restarted camera).
    if (haveFrameNumber_ && image.frame_num > lastFrameNumber_) {
        result.lost += image.frame_num - lastFrameNumber_ - 1;
    }
    haveFrameNumber_ = true;
    lastFrameNumber_ = image.frame_num;
}

const Image* Grabber::Pixels(Image& frame) {
    const PixelFormat format = settings_.convertTo.value_or(RGB8);
    Error decoded = ZBK_OK;
    switch (frame.payload_type) {
        case PT_JPEG:
            Check(jpeg_.Initialize(), "starting the JPEG decoder");
            decoded = jpeg_.Decode(&frame, &decoded_, format, Scale1_1);
            break;
        case PT_ZBK_H264:
            Check(h264_.Initialize(), "starting the H.264 decoder");
            decoded = h264_.Decode(&frame, &decoded_, format);
            break;
        case PT_ZBK_H265:
            Check(h265_.Initialize(), "starting the H.265 decoder");
            decoded = h265_.Decode(&frame, &decoded_, format);
            break;
        default:
            if (!settings_.convertTo || frame.pixel_format == format) {
                return &frame;
            }
            Check(frame.Convert(&converted_, format, settings_.debayer), "converting a frame");
            return &converted_;
    }
    // A video decoder may need more units before its first picture, or warn about a missing reference
    // and still deliver one.
    const bool picture = decoded == ZBK_OK || decoded == ZBK_WARNING_H264_DECODE_MISSING_REFERENCE ||
                         decoded == ZBK_WARNING_H265_DECODE_MISSING_REFERENCE;
    return picture ? &decoded_ : nullptr;
}

void Grabber::Save(const Image& source, uint64_t frameNumber, Result& result) {
    char name[64];
    std::snprintf(name, sizeof name, "frame-%06llu", static_cast<unsigned long long>(frameNumber));
    for (const FileFormat format : settings_.formats) {
        const auto path =
            std::filesystem::path(settings_.saveDirectory) / (std::string(name) + "." + Extension(format));
        Check(source.Save(path.c_str(), format), "saving " + path.string());
        result.savedFiles.push_back(path.string() + " (" + std::to_string(source.width) + " x " +
                                    std::to_string(source.height) + " " +
                                    PixelFormatUtil::GetPixelFormatName(source.pixel_format) + ")");
    }
}

void Grabber::ShowProgress(const Result& result, bool last) {
    // A terminal's line is redrawn ten times a second; a file or pipe gets one line a second. The line
    // is made only when it is shown: at a few hundred frames a second, formatting it for every frame
    // would cost more than taking the frame.
    const double interval = interactive_ ? 0.1 : 1.0;
    if (interactive_ ? !last && result.seconds - lastProgress_ < interval
                     : last || result.seconds - lastProgress_ < interval) {
        return;
    }
    lastProgress_ = result.seconds;
    const double rate = result.seconds > 0 ? result.frames / result.seconds : 0;
    const double megabytes = result.seconds > 0 ? result.bytes / result.seconds / 1e6 : 0;
    const std::string line = "frame " + std::to_string(result.frames) + "/" +
                             std::to_string(settings_.frames) + "  " + Fixed(rate, 1) + " fps  " +
                             Fixed(megabytes, 1) + " MB/s  incomplete " + std::to_string(result.incomplete) +
                             "  lost " + std::to_string(result.lost);
    if (interactive_) {
        out_ << "\r" << line << (last ? "\n" : "") << std::flush;
    } else {
        // Once a second: a reader at the other end of a pipe (grab | head) sees each line as it comes.
        out_ << line << "\n" << std::flush;
    }
}

void Grabber::PrintStatistics(const Result& result) {
    const double rate = result.seconds > 0 ? result.frames / result.seconds : 0;
    out_ << "Grabbed " << result.frames << " frames in " << Fixed(result.seconds, 2)
         << " s: " << Fixed(rate, 1) << " fps, "
         << Fixed(result.seconds > 0 ? result.bytes / result.seconds / 1e6 : 0, 1) << " MB/s, incomplete "
         << result.incomplete << ", lost " << result.lost << ", time-outs " << result.timeouts << "\n";
    Statistics statistics;
    if (camera_.GetStatistics(statistics) == ZBK_OK) {
        out_ << "Camera statistics: " << Fixed(statistics.frame_rate, 1) << " fps, "
             << Fixed(statistics.data_rate / 1e6, 1) << " MB/s, " << statistics.grabbed_images
             << " delivered, " << statistics.missed_images << " missed\n";
    }
}

}  // namespace zbk_camera
