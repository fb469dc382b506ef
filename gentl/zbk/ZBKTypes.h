#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zembrak::GenTL {

// Result of every ZBK command-client operation. The values are part of what the register port and the
// camera implementation map to their own codes, so they must not be renumbered.
enum class ZBKCommandResult : int32_t {
    Success = 0,
    FrameTimeout = 1,
    FrameSize = 3,
    NoEndMarker = 4,
    NotConnected = 6,
    SocketError = 7,
    CommandNotFound = 8,
    InvalidValue = 9,
    InvalidMode = 10,
    BadReply = 11,
    BadFormat = 12,
    Failed = 13,
    NoImage = 14,
    DefaultPassword = 15,
};

// Frame types of the 256-byte image header.
enum class ZBKFrameType : int32_t {
    JPEG = 1,
    NoImage = 2,
    NoFrame = 100,
};

// Host form of the image header that precedes every frame.
struct ZBKParsedHeader {
    int32_t type = 0;
    int32_t size = 0;
    int32_t frameNumber = 0;
    int32_t word3 = 0;
    double word4 = 0.0;  // the camera sends it as a signed value times 100
    int32_t word5 = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t word8 = 0;
    int32_t triggerSource = 0;  // 0 hardware, 1 software
};

// Setting groups the camera only accepts as a whole; the client keeps the last known values of each.
struct ZBKTriggerSettings {
    int32_t mode = 0;
    bool edgeHigh = false;
    int32_t activeDebounceMs = 0;
    int32_t inactiveDebounceMs = 0;
};

struct ZBKALCSettings {
    bool exposureAuto = false;
    bool gainAuto = false;
    bool thirdSwitch = false;  // read from the camera and sent back unchanged
    int32_t target = 128;
    int32_t exposureMinUs = 23;
    int32_t exposureMaxUs = 33000;
    double gainMinDb = 1.0;
    double gainMaxDb = 4.0;
    double pFactor = 0.25;
};

struct ZBKALCArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct ZBKFlashSettings {
    int32_t mode = 0;
    bool edgeHigh = false;
};

struct ZBKAutoFlashSettings {
    int32_t nightExposure = 0;
    int32_t dayExposure = 0;
    bool filterSwitch = false;
    bool colourMode = false;
};

struct ZBKBracketSettings {
    bool enabled = false;
    int32_t count = 0;
};

struct ZBKBracketInfo {
    int32_t exposure = 0;
    int32_t gain = 0;
};

struct ZBKAWBSettings {
    int32_t mode = 0;
    int32_t autoGainRed = 25;
    int32_t autoGainGreen = 25;
    int32_t autoGainBlue = 25;
    int32_t colourTemperatureIndex = 0;
    int32_t manualGainRed = 7;
    int32_t manualGainBlue = 20;
};

struct ZBKZoomFocus {
    int32_t zoom = 0;
    int32_t focus = 0;
};

struct ZBKDefogSettings {
    bool enabled = false;
    int32_t mode = 0;
    int32_t level = 0;
};

struct ZBKOSDFormat {
    int32_t size = 0;
    int32_t language = 0;
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
};

struct ZBKOSDText {
    int32_t x = 0;
    int32_t y = 0;
    std::string text;
};

struct ZBKNetworkConfig {
    bool dhcp = true;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
};

struct ZBKLensSteps {
    int32_t zoom = 10;
    int32_t focus = 10;
    int32_t motorIris = 10;
};

// Zoom and focus positions of the five presets.
using ZBKZoomPresets = std::array<ZBKZoomFocus, 5>;

}  // namespace zembrak::GenTL
