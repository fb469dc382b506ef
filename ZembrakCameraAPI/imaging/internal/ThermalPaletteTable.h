#pragma once

#include <cstdint>
#include <span>

#include "ZembrakCameraAPI/ImageTypes.h"

namespace zembrak::CameraAPI {

// The 16 fixed thermal colour palettes, indexed by ThermalColorMap. Each palette is a packed array of
// red, green, blue byte triplets; its colour count is its byte length divided by 3.
class ThermalPaletteTable {
public:
    struct Palette {
        ThermalColorMap map;
        std::span<const uint8_t> colors;
    };

    static constexpr int kPaletteCount = 16;

    // All palettes in enumeration order.
    static std::span<const Palette> Palettes();
    // The palette of a colour map, or null for a value outside the table.
    static const Palette* Find(ThermalColorMap map);
};

}  // namespace zembrak::CameraAPI
