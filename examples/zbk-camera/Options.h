#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"

namespace zbk_camera {

// Which camera to open. Without a serial number, address or index: the first camera found.
struct CameraSelection {
    std::string serial;
    std::string address;
    std::optional<unsigned> index;
    // With an address: reach the camera at once, without discovery, as a camera of this family
    // ("GEV", "HXS" or "JWD").
    std::string directFamily;
    // Credentials, for the families that take them (HXS, JWD).
    std::string user;
    std::string password;
};

struct GrabSettings {
    unsigned frames = 10;
    unsigned timeoutMs = 3000;
    int buffers = 16;
    // Convert every frame into this format on the way (demosaicing Bayer frames with `debayer`).
    std::optional<zembrak::CameraAPI::PixelFormat> convertTo;
    zembrak::CameraAPI::DebayerMethod debayer = zembrak::CameraAPI::HQ_LINEAR;
    // Save the first `saveCount` complete frames there, once in each of `formats`.
    std::string saveDirectory;
    std::vector<zembrak::CameraAPI::FileFormat> formats{zembrak::CameraAPI::BMP};
    unsigned saveCount = 1;
};

struct Options {
    // Empty when the command line names none.
    std::string command;
    std::vector<std::string> arguments;
    CameraSelection camera;
    GrabSettings grab;
};

// Reads the command line; throws std::invalid_argument with a message meant for the user.
Options ParseOptions(int argc, char** argv);

// "HQ_LINEAR" ..., as --debayer takes it.
std::string DebayerName(zembrak::CameraAPI::DebayerMethod method);

// The whole help text, and its first line alone.
std::string Usage();
std::string UsageLine();

// Exit statuses besides 0 (done) and 1 (failed).
constexpr int kExitUsage = 2;
constexpr int kExitNoSuchFeature = 3;
// Standard output closed before all was written: the status a shell shows for a program that a closed
// pipe ended (128 + SIGPIPE).
constexpr int kExitOutputClosed = 141;

}  // namespace zbk_camera
