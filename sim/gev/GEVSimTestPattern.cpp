#include "sim/gev/GEVSimTestPattern.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zembrak::sim {
namespace {

struct RGB {
    uint8_t r;
    uint8_t g;
    uint8_t b;
};

// White, yellow, cyan, green, magenta, red, blue, black: the classic bar order, whose luminance falls
// from left to right, so a Mono8 rendering still shows eight distinct bars.
constexpr std::array<RGB, 8> kBars{{
    {255, 255, 255},
    {255, 255, 0},
    {0, 255, 255},
    {0, 255, 0},
    {255, 0, 255},
    {255, 0, 0},
    {0, 0, 255},
    {0, 0, 0},
}};

// Pixels the pattern moves per frame.
constexpr uint64_t kStep = 4;

RGB PixelAt(const GEVSimTestPattern::Settings& s, uint32_t x, uint32_t y, uint64_t frame) {
    const uint64_t shift = frame * kStep;
    if (s.kind == GEVSimTestPattern::Kind::GreyDiagonalRampMoving) {
        const auto g = static_cast<uint8_t>((x + y + shift) % 256);
        return {g, g, g};
    }
    const uint32_t width = std::max<uint32_t>(s.width, 1);
    // The lower quarter is a grey ramp that runs against the bars.
    if (y >= s.height - s.height / 4) {
        const uint64_t at = (x + width - shift % width) % width;
        const auto g = static_cast<uint8_t>(at * 255 / std::max<uint32_t>(width - 1, 1));
        return {g, g, g};
    }
    const uint32_t barWidth = std::max<uint32_t>(width / 8, 1);
    return kBars[((x + shift) / barWidth) % kBars.size()];
}

uint8_t Scaled(uint8_t level, double brightness) {
    return static_cast<uint8_t>(std::clamp(std::lround(level * brightness), 0L, 255L));
}

}  // namespace

uint32_t GEVSimTestPattern::BytesPerPixel(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case kMono8:
        case kBayerRG8:
            return 1;
        case kRGB8:
            return 3;
        default:
            return 0;
    }
}

std::vector<uint8_t> GEVSimTestPattern::Render(const Settings& settings, uint64_t frame) {
    const uint32_t format = BytesPerPixel(settings.pixelFormat) != 0 ? settings.pixelFormat : kMono8;
    std::vector<uint8_t> pixels(size_t{settings.width} * settings.height * BytesPerPixel(format));
    size_t at = 0;
    for (uint32_t y = 0; y < settings.height; ++y) {
        for (uint32_t x = 0; x < settings.width; ++x) {
            const RGB c = PixelAt(settings, x, y, frame);
            const RGB p{Scaled(c.r, settings.brightness), Scaled(c.g, settings.brightness),
                        Scaled(c.b, settings.brightness)};
            if (format == kRGB8) {
                pixels[at++] = p.r;
                pixels[at++] = p.g;
                pixels[at++] = p.b;
            } else if (format == kBayerRG8) {
                // R G / G B tiles, starting with red at the top left.
                const bool evenRow = y % 2 == 0;
                const bool evenColumn = x % 2 == 0;
                pixels[at++] = evenRow && evenColumn ? p.r : (!evenRow && !evenColumn ? p.b : p.g);
            } else {
                pixels[at++] = static_cast<uint8_t>((77 * p.r + 150 * p.g + 29 * p.b) >> 8);
            }
        }
    }
    return pixels;
}

}  // namespace zembrak::sim
