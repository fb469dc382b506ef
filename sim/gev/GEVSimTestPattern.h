#pragma once

#include <cstdint>
#include <vector>

namespace zembrak::sim {

// The moving picture a free-running simulated camera sends: colour bars that scroll sideways over a
// grey ramp band that scrolls the other way, so that consecutive frames differ and a viewer (or a test)
// sees motion, colour and exact geometry. Rendered as Mono8, BayerRG8 or RGB8; the brightness follows
// the exposure time and gain the camera was given.
class GEVSimTestPattern {
public:
    static constexpr uint32_t kMono8 = 0x01080001;
    static constexpr uint32_t kBayerRG8 = 0x01080009;
    static constexpr uint32_t kRGB8 = 0x02180014;

    enum class Kind : uint32_t {
        ColorBarMoving = 0,
        GreyDiagonalRampMoving = 1,
    };

    struct Settings {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pixelFormat = kMono8;
        Kind kind = Kind::ColorBarMoving;
        // Brightness factor (1: the pattern's own levels); values are clipped at 255.
        double brightness = 1.0;
    };

    // Bytes per pixel of a supported format, 0 for any other.
    static uint32_t BytesPerPixel(uint32_t pixelFormat);

    // The pixels of frame `frame` (rows top-down, no padding). A format the camera does not offer is
    // rendered as Mono8.
    static std::vector<uint8_t> Render(const Settings& settings, uint64_t frame);
};

}  // namespace zembrak::sim
