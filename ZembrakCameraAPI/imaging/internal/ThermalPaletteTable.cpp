#include "ZembrakCameraAPI/imaging/internal/ThermalPaletteTable.h"

#include <array>
#include <cstddef>

namespace zembrak::CameraAPI {

namespace {

// A colour at a relative position (0 = first colour, 1 = last) of a palette.
struct Stop {
    double position;
    uint8_t red, green, blue;
};

// Palettes are linear blends between a few colour stops, computed at compile time. This keeps each
// palette readable as its handful of anchor colours instead of hundreds of literal triplets.
template <std::size_t Colors, std::size_t Stops>
constexpr std::array<uint8_t, Colors * 3> Blend(const std::array<Stop, Stops>& stops) {
    std::array<uint8_t, Colors * 3> palette{};
    for (std::size_t i = 0; i < Colors; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(Colors - 1);
        std::size_t segment = 0;
        while (segment + 2 < Stops && t > stops[segment + 1].position) {
            ++segment;
        }
        const Stop& a = stops[segment];
        const Stop& b = stops[segment + 1];
        const double span = b.position - a.position;
        const double f = span > 0 ? (t - a.position) / span : 0.0;
        const auto mix = [f](uint8_t from, uint8_t to) {
            return static_cast<uint8_t>(static_cast<double>(from) + (static_cast<double>(to) - from) * f +
                                        0.5);
        };
        palette[3 * i] = mix(a.red, b.red);
        palette[3 * i + 1] = mix(a.green, b.green);
        palette[3 * i + 2] = mix(a.blue, b.blue);
    }
    return palette;
}

template <std::size_t Colors>
constexpr std::array<uint8_t, Colors * 3> Grey(uint8_t from, uint8_t to) {
    return Blend<Colors>(std::array{Stop{0.0, from, from, from}, Stop{1.0, to, to, to}});
}

// Blue through cyan, green, yellow and red to a pale warm white.
constexpr auto kRainbow = Blend<256>(std::array{
    Stop{0.00, 1, 3, 74}, Stop{0.14, 20, 30, 200}, Stop{0.30, 0, 150, 230}, Stop{0.44, 0, 200, 110},
    Stop{0.58, 170, 225, 0}, Stop{0.70, 255, 180, 0}, Stop{0.84, 235, 30, 20}, Stop{1.00, 255, 233, 208}});

// Two hue cycles, the second lighter than the first, so that fine temperature steps show as colour.
constexpr auto kDoubleRainbow = Blend<256>(
    std::array{Stop{0.00, 0, 0, 60}, Stop{0.08, 40, 0, 200}, Stop{0.17, 0, 160, 220}, Stop{0.25, 0, 190, 40},
               Stop{0.33, 230, 220, 0}, Stop{0.42, 230, 40, 0}, Stop{0.50, 150, 0, 150},
               Stop{0.58, 90, 90, 255}, Stop{0.67, 60, 230, 255}, Stop{0.75, 90, 255, 110},
               Stop{0.83, 255, 255, 80}, Stop{0.92, 255, 110, 80}, Stop{1.00, 255, 235, 235}});

constexpr auto kGrayScale = Grey<256>(0, 255);

// Iron with a white cold marker: white drops to black, then violet, red, orange and yellow.
constexpr auto kIronBlack = Blend<256>(std::array{
    Stop{0.00, 255, 255, 255}, Stop{0.04, 0, 0, 0}, Stop{0.22, 50, 0, 110}, Stop{0.42, 150, 0, 140},
    Stop{0.60, 215, 50, 40}, Stop{0.80, 250, 150, 0}, Stop{1.00, 255, 255, 24}});

// Cold blues rising to ice white, then the warm end in pale gold; lightness rises throughout.
constexpr auto kArctic =
    Blend<224>(std::array{Stop{0.00, 5, 10, 60}, Stop{0.20, 10, 50, 160}, Stop{0.40, 40, 130, 220},
                          Stop{0.60, 150, 200, 240}, Stop{0.72, 235, 205, 150}, Stop{0.84, 250, 215, 80},
                          Stop{0.92, 255, 235, 120}, Stop{1.00, 255, 250, 200}});

// Sharp bands of clearly different colours for high-contrast viewing.
constexpr auto kContrast = Blend<224>(std::array{
    Stop{0.00, 0, 0, 0}, Stop{0.12, 0, 0, 0}, Stop{0.13, 0, 0, 190}, Stop{0.25, 0, 60, 255},
    Stop{0.26, 0, 170, 170}, Stop{0.38, 0, 230, 200}, Stop{0.39, 0, 160, 0}, Stop{0.50, 60, 230, 0},
    Stop{0.51, 220, 220, 0}, Stop{0.63, 255, 255, 90}, Stop{0.64, 240, 120, 0}, Stop{0.75, 255, 170, 40},
    Stop{0.76, 210, 0, 0}, Stop{0.88, 255, 60, 60}, Stop{0.89, 255, 150, 255}, Stop{1.00, 255, 255, 255}});

constexpr auto kBlackHot = Grey<240>(235, 0);
constexpr auto kWhiteHot = Grey<224>(16, 235);

// The coldest part in blues, the rest in rising greys.
constexpr auto kColdset =
    Blend<224>(std::array{Stop{0.00, 0, 0, 140}, Stop{0.15, 0, 90, 255}, Stop{0.25, 120, 200, 255},
                          Stop{0.26, 70, 70, 70}, Stop{1.00, 240, 240, 240}});

// Rising greys with the hottest part in red, orange and yellow.
constexpr auto kHottest =
    Blend<224>(std::array{Stop{0.00, 0, 0, 0}, Stop{0.75, 190, 190, 190}, Stop{0.76, 200, 0, 0},
                          Stop{0.88, 255, 120, 0}, Stop{1.00, 255, 255, 60}});

// Deep blue through violet to red.
constexpr auto kBlueRed =
    Blend<192>(std::array{Stop{0.00, 0, 0, 120}, Stop{0.25, 30, 60, 255}, Stop{0.50, 140, 80, 200},
                          Stop{0.75, 240, 40, 60}, Stop{1.00, 255, 140, 100}});

// Greys that turn red as they get hotter.
constexpr auto kGrayRed = Blend<224>(std::array{Stop{0.00, 0, 0, 0}, Stop{0.60, 170, 170, 170},
                                                Stop{0.80, 220, 90, 90}, Stop{1.00, 255, 20, 20}});

// Glowing black body: black, red, orange, yellow, white.
constexpr auto kGlowBow =
    Blend<224>(std::array{Stop{0.00, 0, 0, 0}, Stop{0.30, 170, 0, 0}, Stop{0.55, 255, 100, 0},
                          Stop{0.80, 255, 220, 40}, Stop{1.00, 255, 255, 255}});

// Dark blue-violet to molten red, orange and pale yellow.
constexpr auto kLava = Blend<240>(
    std::array{Stop{0.00, 0, 0, 0}, Stop{0.15, 30, 0, 70}, Stop{0.35, 120, 0, 90}, Stop{0.55, 210, 30, 20},
               Stop{0.75, 245, 120, 0}, Stop{0.90, 255, 210, 50}, Stop{1.00, 255, 255, 210}});

// Many distinct hues for reading small differences: black, blue, cyan, green, yellow, red, white.
constexpr auto kMedical = Blend<224>(
    std::array{Stop{0.00, 0, 0, 0}, Stop{0.16, 0, 0, 190}, Stop{0.33, 0, 190, 255}, Stop{0.50, 0, 200, 0},
               Stop{0.67, 255, 255, 0}, Stop{0.84, 255, 0, 0}, Stop{1.00, 255, 255, 255}});

// A colour wheel from dark red round to magenta, brightening as it turns, so both ends differ.
constexpr auto kWheel2 = Blend<256>(std::array{
    Stop{0.00, 110, 0, 0}, Stop{0.17, 190, 110, 0}, Stop{0.33, 140, 210, 0}, Stop{0.50, 0, 225, 150},
    Stop{0.67, 40, 120, 255}, Stop{0.83, 170, 80, 255}, Stop{1.00, 255, 140, 255}});

constexpr std::array<ThermalPaletteTable::Palette, ThermalPaletteTable::kPaletteCount> kPalettes{{
    {Rainbow, kRainbow},
    {DoubleRainbow, kDoubleRainbow},
    {GrayScale, kGrayScale},
    {IronBlack, kIronBlack},
    {Arctic, kArctic},
    {Contrast, kContrast},
    {BlackHot, kBlackHot},
    {WhiteHot, kWhiteHot},
    {Coldset, kColdset},
    {Hottest, kHottest},
    {BlueRed, kBlueRed},
    {GrayRed, kGrayRed},
    {GlowBow, kGlowBow},
    {Lava, kLava},
    {Medical, kMedical},
    {Wheel2, kWheel2},
}};

}  // namespace

std::span<const ThermalPaletteTable::Palette> ThermalPaletteTable::Palettes() {
    return kPalettes;
}

const ThermalPaletteTable::Palette* ThermalPaletteTable::Find(ThermalColorMap map) {
    const auto index = static_cast<int32_t>(map);
    return index >= 0 && index < kPaletteCount ? &kPalettes[static_cast<std::size_t>(index)] : nullptr;
}

}  // namespace zembrak::CameraAPI
