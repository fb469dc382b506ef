#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zembrak::CameraAPI::ImageProc {

// The colour a Bayer pixel samples. A green pixel is told apart by the row it sits on, because that
// decides which of red and blue lies beside it and which above and below.
enum class BayerSite : uint8_t { Red, GreenOnRedRow, GreenOnBlueRow, Blue };

// Bayer phase: which colour sits at row 0, column 0 (0 = BG, 1 = RG, 2 = GB, 3 = GR).
inline BayerSite SiteAt(int phase, int x, int y) {
    using S = BayerSite;
    static constexpr S kSites[4][4] = {
        {S::Blue, S::GreenOnBlueRow, S::GreenOnRedRow, S::Red},
        {S::Red, S::GreenOnRedRow, S::GreenOnBlueRow, S::Blue},
        {S::GreenOnBlueRow, S::Blue, S::Red, S::GreenOnRedRow},
        {S::GreenOnRedRow, S::Red, S::Blue, S::GreenOnBlueRow},
    };
    return kSites[phase & 3][(x & 1) + 2 * (y & 1)];
}

inline bool IsGreen(BayerSite s) {
    return s == BayerSite::GreenOnRedRow || s == BayerSite::GreenOnBlueRow;
}

// A row holds red sites when its green pixels are "green on a red row".
inline bool IsRedRow(int phase, int y) {
    const BayerSite s0 = SiteAt(phase, 0, y);
    return s0 == BayerSite::Red || s0 == BayerSite::GreenOnRedRow;
}

// Bytes per output pixel of the 8-bit colour kernels.
inline int ColourBytes(bool alpha) {
    return alpha ? 4 : 3;
}

// Writes one 8-bit colour pixel: B, G, R (, 255), or R, G, B (, 255) when red comes first.
inline void StorePixel8(uint8_t* out, unsigned r, unsigned g, unsigned b, bool alpha, bool redFirst) {
    out[0] = static_cast<uint8_t>(redFirst ? r : b);
    out[1] = static_cast<uint8_t>(g);
    out[2] = static_cast<uint8_t>(redFirst ? b : r);
    if (alpha) {
        out[3] = 255;
    }
}

// 16-bit samples are little-endian in every buffer; memcpy keeps the accesses free of aliasing and
// alignment assumptions on byte buffers.
inline unsigned Load16(const uint8_t* p, std::size_t index) {
    uint16_t v;
    std::memcpy(&v, p + 2 * index, sizeof v);
    return v;
}

inline void Store16(uint8_t* p, std::size_t index, unsigned v) {
    const auto s = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * index, &s, sizeof s);
}

inline void StorePixel16(uint8_t* out, std::size_t pixel, unsigned r, unsigned g, unsigned b, bool redFirst) {
    Store16(out, 3 * pixel, redFirst ? r : b);
    Store16(out, 3 * pixel + 1, g);
    Store16(out, 3 * pixel + 2, redFirst ? b : r);
}

}  // namespace zembrak::CameraAPI::ImageProc
