#pragma once

#include <string>
#include <vector>

#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/PixelFormat.h"

namespace zbk_camera {

// Which formats the library turns a camera's frames into, as the library itself answers for a small test
// frame of each kind: what `grab --convert` can ask of a camera, and the table --help shows.
class Conversions {
public:
    // What a camera sends: pixels in a format, or compressed frames that a decoder first turns into
    // pixels (JPEG from ZBK cameras; H.264 and H.265 from HXS and JWD cameras).
    struct Frames {
        enum class Kind { Pixels, JPEG, Video };
        Kind kind = Kind::Pixels;
        zembrak::CameraAPI::PixelFormat format = zembrak::CameraAPI::Mono8;  // for Kind::Pixels
    };

    // The formats --convert offers, in the order the help lists them.
    static const std::vector<zembrak::CameraAPI::PixelFormat>& Targets();
    // Whether such frames can become `target` (`method` demosaics Bayer pixels; frames already in the
    // target format need no conversion).
    static bool Converts(const Frames& frames, zembrak::CameraAPI::PixelFormat target,
                         zembrak::CameraAPI::DebayerMethod method);
    // The targets such frames can become, as "RGB8, BGR8, ..." ("none" when there are none).
    static std::string TargetsText(const Frames& frames, zembrak::CameraAPI::DebayerMethod method);
    // "BayerRG8", "JPEG", "H.264/H.265".
    static std::string Name(const Frames& frames);
    // For --help: each target with the frames it takes (demosaicing with HQ_LINEAR), one line each.
    static std::string Table();
};

}  // namespace zbk_camera
