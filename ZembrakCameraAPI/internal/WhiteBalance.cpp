#include "ZembrakCameraAPI/internal/WhiteBalance.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/GenICam/CameraInterface.h"
#include "ZembrakCameraAPI/GenICam/IFloat.h"
#include "ZembrakCameraAPI/Image.h"

namespace zembrak::CameraAPI::ImageProc {

namespace {

// Where each colour lies among the phases (row parity * 2 + column parity) of a 2x2 Bayer tile.
struct BayerLayout {
    PixelFormat format;
    const char* name;
    int red;
    int blue;
    int green1;
    int green2;
};

constexpr BayerLayout kLayouts[] = {
    {BayerGR8, "BayerGR8", 1, 2, 0, 3},
    {BayerRG8, "BayerRG8", 0, 3, 1, 2},
    {BayerGB8, "BayerGB8", 2, 1, 0, 3},
    {BayerBG8, "BayerBG8", 3, 0, 1, 2},
};

const BayerLayout* LayoutOf(PixelFormat format) {
    for (const BayerLayout& layout : kLayouts) {
        if (layout.format == format) {
            return &layout;
        }
    }
    return nullptr;
}

// The four phase sums of a w x h image stored row after row without gaps.
std::array<uint64_t, 4> PhaseSums(const unsigned char* pixels, int w, int h) {
    std::array<uint64_t, 4> sums{};
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = pixels + std::size_t(y) * std::size_t(w);
        uint64_t even = 0;
        uint64_t odd = 0;
        int x = 0;
        for (; x + 1 < w; x += 2) {
            even += row[x];
            odd += row[x + 1];
        }
        if (x < w) {
            even += row[x];
        }
        sums[std::size_t(y % 2) * 2] += even;
        sums[std::size_t(y % 2) * 2 + 1] += odd;
    }
    return sums;
}

}  // namespace

WhiteBalance::WhiteBalance(Camera* camera) : camera_(camera) {}

WhiteBalance::WhiteBalance(const WhiteBalance& other) = default;

WhiteBalance& WhiteBalance::operator=(const WhiteBalance& other) = default;

WhiteBalance::~WhiteBalance() = default;

int WhiteBalance::OnePush(Image* image) {
    GenICam::CameraInterface nodeMap(camera_);
    auto red = nodeMap.GetFeature<GenICam::IFloat>("WhiteBalanceR");
    auto blue = nodeMap.GetFeature<GenICam::IFloat>("WhiteBalanceB");

    const BayerLayout* layout = image == nullptr ? nullptr : LayoutOf(image->pixel_format);
    if (layout == nullptr) {
        return -1;
    }
    // The pixel count must fit the signed 32-bit arithmetic of the phase size, and the buffer must hold
    // every pixel; anything else is not an image this can measure.
    const int64_t pixels = int64_t(image->width) * int64_t(image->height);
    const auto bytes = image->DataBytes();
    if (image->width <= 0 || image->height <= 0 || pixels > std::numeric_limits<int32_t>::max() ||
        uint64_t(pixels) > bytes.size()) {
        return -1;
    }
    const std::array<uint64_t, 4> sums = PhaseSums(bytes.data(), image->width, image->height);
    // Fewer than four pixels leave the phases without a size: the means stay 0 and the gains undefined.
    const uint64_t phaseSize = uint64_t(int32_t(pixels) / 4);
    std::array<uint64_t, 4> means{};
    for (std::size_t p = 0; p < means.size(); ++p) {
        means[p] = phaseSize == 0 ? 0 : sums[p] / phaseSize;
    }

    std::printf("Pixel format = %s", layout->name);
    const double green =
        double(means[std::size_t(layout->green1)] + means[std::size_t(layout->green2)]) * 0.5;
    const double redGain = green / double(means[std::size_t(layout->red)]);
    const double blueGain = green / double(means[std::size_t(layout->blue)]);
    std::printf("r_gain = %.2f, b_gain = %.2f [%" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "]\n", redGain,
                blueGain, int64_t(means[0]), int64_t(means[1]), int64_t(means[2]), int64_t(means[3]));

    try {
        const double newBlue = blueGain * blue.GetValue();
        const double newRed = redGain * red.GetValue();
        // A gain that cannot be computed (a dark phase) is out of any range, and NaN passes no bound test.
        if (!std::isfinite(newRed) || !std::isfinite(newBlue) || red.GetMin() > newRed ||
            blue.GetMin() > newBlue || newRed > red.GetMax() || newBlue > blue.GetMax()) {
            std::printf("invalid gain range\n");
            std::fflush(stdout);
            return -2;
        }
        red.SetValue(newRed);
        blue.SetValue(newBlue);
        std::printf("wb_r => %.2f, wb_b => %.2f\n", newRed, newBlue);
    } catch (Exception& e) {
        std::printf("%s\n", e.What());
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace zembrak::CameraAPI::ImageProc
