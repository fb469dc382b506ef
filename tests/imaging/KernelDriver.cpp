// Command-line front end of the conversion kernels for the independent NumPy reference and the OpenCV
// comparison: reads one raw input file, runs one kernel, writes the raw output.
//
//   image_kernel_driver <kernel> <variant> <width> <height> <phase> <alpha> <red-first> <in> <out>
//
// kernel: bilinear8 hq8 bilinear16 hq16 bilinear-packed8 bilinear-packed16 scaled12to8 nv12-rgb
//         nv12-rgba unpack12p-8 unpack12p-16; variant: auto (the dispatched build), scalar or sse2, for the
//         vectorised kernels.
// The input file is passed whole, so its length is the source span the kernel sees.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

namespace ip = zembrak::CameraAPI::ImageProc;

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10) {
        return Fail("usage: image_kernel_driver kernel variant width height phase alpha red-first in out");
    }
    const std::string kernel = argv[1];
    const std::string variant = argv[2];
    const int w = std::atoi(argv[3]);
    const int h = std::atoi(argv[4]);
    const int phase = std::atoi(argv[5]);
    const bool alpha = std::atoi(argv[6]) != 0;
    const bool redFirst = std::atoi(argv[7]) != 0;
    std::ifstream in(argv[8], std::ios::binary);
    if (!in) {
        return Fail("cannot read input");
    }
    const std::vector<uint8_t> src((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "auto" is what Image::Convert runs (AVX2 where the processor has it).
    if (variant != "auto" && variant != "scalar" && variant != "sse2") {
        return Fail("unknown variant");
    }
    const bool scalar = variant == "scalar";
    const bool sse2 = variant == "sse2";

    std::vector<uint8_t> out;
    if (kernel == "bilinear8" || kernel == "hq8" || kernel == "bilinear-packed8") {
        out.resize(ip::Colour8Bytes(w, h, alpha));
        if (kernel == "bilinear-packed8") {
            ip::DebayerBilinearPacked8(w, h, src, phase, out, alpha, redFirst);
        } else if (kernel == "bilinear8") {
            (scalar ? ip::scalar::DebayerBilinear8
             : sse2 ? ip::sse2::DebayerBilinear8
                    : ip::DebayerBilinear8)(w, h, src, phase, out, alpha, redFirst);
        } else {
            (scalar ? ip::scalar::DebayerHQLinear8
             : sse2 ? ip::sse2::DebayerHQLinear8
                    : ip::DebayerHQLinear8)(w, h, src, phase, out, alpha, redFirst);
        }
    } else if (kernel == "scaled12to8") {
        out.resize(ip::Colour8Bytes(w, h, false));
        ip::DebayerScaled12To8(w, h, src, phase, out, redFirst);
    } else if (kernel == "bilinear16" || kernel == "hq16" || kernel == "bilinear-packed16") {
        out.resize(ip::Colour16Bytes(w, h));
        if (kernel == "bilinear16") {
            ip::DebayerBilinear16(w, h, src, phase, out, redFirst);
        } else if (kernel == "hq16") {
            ip::DebayerHQLinear16(w, h, src, phase, out, redFirst);
        } else {
            ip::DebayerBilinearPacked16(w, h, src, phase, out, redFirst);
        }
    } else if (kernel == "nv12-rgb" || kernel == "nv12-rgba") {
        const bool rgba = kernel == "nv12-rgba";
        const std::size_t luma = ip::Plane8Bytes(w, h);
        if (src.size() < luma) {
            return Fail("input shorter than the Y plane");
        }
        const std::span<const uint8_t> all(src);
        out.resize(ip::Colour8Bytes(w, h, rgba));
        const auto y = all.first(luma);
        const auto uv = all.subspan(luma);
        if (rgba) {
            (scalar ? ip::scalar::ConvertNV12ToRGBA
             : sse2 ? ip::sse2::ConvertNV12ToRGBA
                    : ip::ConvertNV12ToRGBA)(w, h, y, uv, out);
        } else {
            (scalar ? ip::scalar::ConvertNV12ToRGB
             : sse2 ? ip::sse2::ConvertNV12ToRGB
                    : ip::ConvertNV12ToRGB)(w, h, y, uv, out);
        }
    } else if (kernel == "unpack12p-8") {
        out.resize(ip::Plane8Bytes(w, h));
        ip::Unpack12pTo8(w, h, src, out);
    } else if (kernel == "unpack12p-16") {
        out.resize(ip::Plane16Bytes(w, h));
        ip::Unpack12pTo16(w, h, src, out);
    } else {
        return Fail("unknown kernel " + kernel);
    }

    std::ofstream o(argv[9], std::ios::binary);
    o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return o ? 0 : Fail("cannot write output");
}
