// Links against the shared library alone (not the object library), so a public image class that lost
// its export fails to link here. Returns non-zero when a basic call misbehaves.
#include <cstdio>
#include <cstring>
#include <utility>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"
#include "ZembrakCameraAPI/ThermalUtil.h"

using namespace zembrak::CameraAPI;

int main() {
    Image thermal;
    thermal.Create(2, 1, THERMAL16, 0);
    const unsigned char samples[] = {0x00, 0x10, 0x00, 0x20};
    thermal.Copy(samples, sizeof samples);
    Image copy = thermal;
    Image moved = std::move(copy);
    Image rgba;
    Error result = ThermalUtil::ApplyColorMap(&moved, &rgba, GrayScale);
    Image other;
    rgba.CopyTo(&other);
    other.CreateJPEG(0, 0, Mono8, 16, 0);
    other.Copy(samples, 4u);
    other.Release();
    const bool ok = result.GetType() == ZBK_OK && rgba.data_size == 8 && rgba.data[4] == 255 &&
                    std::strcmp(PixelFormatUtil::GetPixelFormatName(RGBa8), "RGBa8") == 0 &&
                    PixelFormatUtil::GetBitsPerPixel(RGBa8) == 32 &&
                    PixelFormatUtil::GetBytesPerPixel(RGBa8) == 4 &&
                    std::strcmp(PixelFormatUtil::GetPixelFormatDescription(Mono8), "Monochrome 8-bit") == 0 &&
                    !PixelFormatUtil::Is3DFormat(Mono8);
    if (!ok) {
        std::fprintf(stderr, "public image API through the shared library misbehaved\n");
        return 1;
    }
    return 0;
}
