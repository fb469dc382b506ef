#pragma once

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {
class Camera;
class Image;
}  // namespace zembrak::CameraAPI

namespace zembrak::CameraAPI::ImageProc {

// One-push white balance: measures the four Bayer phases of one raw 8-bit Bayer image from a camera and
// scales the camera's "WhiteBalanceR" and "WhiteBalanceB" features so that red and blue match green.
// Holds the camera it was made for without owning it; copies refer to the same camera.
class ZBK_API WhiteBalance {
public:
    explicit WhiteBalance(Camera* camera);
    WhiteBalance(const WhiteBalance& other);
    WhiteBalance& operator=(const WhiteBalance& other);
    ~WhiteBalance();

    // 0 when both features were written, and also when the node map failed while reading or writing
    // them (its message is printed); -1 for anything but a complete BayerGR8, RG8, GB8 or BG8 image;
    // -2 when a new value would leave its feature's range or cannot be computed (a phase without
    // light). Nothing is written unless both new values are in range. Throws the node map's Exception
    // when the camera has no usable description or lacks one of the two float features.
    int OnePush(Image* image);

private:
    Camera* camera_;
};

}  // namespace zembrak::CameraAPI::ImageProc
