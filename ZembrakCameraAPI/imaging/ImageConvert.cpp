// Image::Convert: pairs source and target formats and runs the matching conversion kernel.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/ImageDestination.h"
#include "ZembrakCameraAPI/imaging/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/kernels/BayerSite.h"
#include "ZembrakCameraAPI/imaging/kernels/Nv12ToRgb.h"
#include "ZembrakCameraAPI/imaging/kernels/Unpack12p.h"

namespace zembrak::CameraAPI {

namespace {

namespace ip = ImageProc;

enum class Group { Other, Bayer8, Bayer10, Bayer12, Bayer16, Bayer12p, Nv12 };

// Bayer phases by pattern: BG 0, RG 1, GB 2, GR 3.
struct BayerFamily {
    Group group;
    PixelFormat formats[4];  // indexed by phase
};

constexpr BayerFamily kBayerFamilies[] = {
    {Group::Bayer8, {BayerBG8, BayerRG8, BayerGB8, BayerGR8}},
    {Group::Bayer10, {BayerBG10, BayerRG10, BayerGB10, BayerGR10}},
    {Group::Bayer12, {BayerBG12, BayerRG12, BayerGB12, BayerGR12}},
    {Group::Bayer16, {BayerBG16, BayerRG16, BayerGB16, BayerGR16}},
    {Group::Bayer12p, {BayerBG12p, BayerRG12p, BayerGB12p, BayerGR12p}},
};

struct Classified {
    Group group = Group::Other;
    int phase = 0;
};

Classified Classify(PixelFormat f) {
    if (f == YUV420_NV12 || f == YUV420_NV12_deprecated) {
        return {Group::Nv12, 0};
    }
    for (const BayerFamily& family : kBayerFamilies) {
        for (int phase = 0; phase < 4; ++phase) {
            if (family.formats[phase] == f) {
                return {family.group, phase};
            }
        }
    }
    return {};
}

PixelFormat PartnerOf(Group group, int phase) {
    for (const BayerFamily& family : kBayerFamilies) {
        if (family.group == group) {
            return family.formats[phase];
        }
    }
    return InvalidPixelFormat;
}

bool IsColour8(PixelFormat f) {
    return f == RGB8 || f == BGR8 || f == RGBa8 || f == BGRa8;
}
bool IsColour12(PixelFormat f) {
    return f == RGB12 || f == BGR12;
}
bool HasAlpha(PixelFormat f) {
    return f == RGBa8 || f == BGRa8;
}
bool IsRedFirst(PixelFormat f) {
    return f == RGB8 || f == RGBa8 || f == RGB12;
}

int BitsOf(PixelFormat f) {
    return (static_cast<uint32_t>(f) >> 16) & 0xFF;
}

// Bytes an image of this geometry and bit depth occupies (rounded down, as the image buffers are sized).
std::size_t ImageBytes(int width, int height, int bits) {
    if (width < 1 || height < 1 || bits < 1) {
        return 0;
    }
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(bits) / 8;
}

// 255/1023 and 255/4095 in double precision; the 10-bit scaling keeps only the low byte, so samples
// above 1027 wrap.
uint8_t Scale10(unsigned s) {
    return static_cast<uint8_t>(static_cast<unsigned>(s * 0.24926686217008798) & 0xFF);
}
uint8_t Scale12Clamped(unsigned s) {
    return static_cast<uint8_t>(static_cast<unsigned>(std::min(255.0, s * 0.06227106227106227)));
}

// The conversions of the dispatch table that are simple per-pixel steps.
enum class Step {
    None,
    Nv12,
    GreyBytes,     // Mono8, Coord3D_C8: v -> v, v, v (, 255)
    GreyHighByte,  // Mono16, Coord3D_C16: the high byte of each sample
    GreyScale10,   // Mono10
    Bayer8,
    Bayer16To8,
    Bayer10To8,
    Bayer10To12,
    Bayer12To8Colour,
    Bayer12ToPartner8,
    Bayer12To12,
    PackedNested,
    PackedTo8,
    PackedTo16,
    PackedTo12Colour,
    Reorder,
    Average,
    Rgb12To8,
};

Step Plan(PixelFormat source, Group group, int phase, PixelFormat target) {
    switch (group) {
        case Group::Nv12:
            return IsColour8(target) ? Step::Nv12 : Step::None;
        case Group::Bayer8:
            return IsColour8(target) ? Step::Bayer8 : Step::None;
        case Group::Bayer16:
            return target == RGB8 || target == BGR8 ? Step::Bayer16To8 : Step::None;
        case Group::Bayer10:
            return IsColour8(target) ? Step::Bayer10To8 : IsColour12(target) ? Step::Bayer10To12 : Step::None;
        case Group::Bayer12:
            if (target == RGB8 || target == BGR8) {
                return Step::Bayer12To8Colour;
            }
            if (target == PartnerOf(Group::Bayer8, phase)) {
                return Step::Bayer12ToPartner8;
            }
            return IsColour12(target) ? Step::Bayer12To12 : Step::None;
        case Group::Bayer12p:
            if (IsColour8(target)) {
                return Step::PackedNested;
            }
            if (target == PartnerOf(Group::Bayer8, phase)) {
                return Step::PackedTo8;
            }
            if (target == PartnerOf(Group::Bayer12, phase)) {
                return Step::PackedTo16;
            }
            return IsColour12(target) ? Step::PackedTo12Colour : Step::None;
        case Group::Other:
            break;
    }
    switch (source) {
        case Mono8:
            return target == RGBa8 || target == RGB8 || target == BGR8 ? Step::GreyBytes : Step::None;
        case Coord3D_C8:
            return target == RGBa8 ? Step::GreyBytes : Step::None;
        case Mono16:
        case Coord3D_C16:
            return target == RGBa8 || target == RGB8 || target == BGR8 ? Step::GreyHighByte : Step::None;
        case Mono10:
            return IsColour8(target) ? Step::GreyScale10 : Step::None;
        case RGB8:
        case BGRa8:
            return IsColour8(target) && target != source ? Step::Reorder : Step::None;
        case BGR8:
        case RGBa8:
            if (target == Mono8) {
                return Step::Average;
            }
            return IsColour8(target) && target != source ? Step::Reorder : Step::None;
        case RGB12:
            return IsColour8(target) ? Step::Rgb12To8 : Step::None;
        default:
            return Step::None;
    }
}

// Byte positions of red, green and blue within a pixel of an 8-bit colour format.
struct Layout {
    int bytes;
    int r, g, b;
    bool alpha;
};

Layout LayoutOf(PixelFormat f) {
    const bool alpha = HasAlpha(f);
    return IsRedFirst(f) ? Layout{alpha ? 4 : 3, 0, 1, 2, alpha} : Layout{alpha ? 4 : 3, 2, 1, 0, alpha};
}

template <typename Fn>
void ForEachPixel(std::size_t count, Fn&& fn) {
    for (std::size_t i = 0; i < count; ++i) {
        fn(i);
    }
}

void WriteGrey(std::span<uint8_t> out, std::size_t i, uint8_t v, const Layout& to) {
    uint8_t* p = out.data() + i * to.bytes;
    p[0] = p[1] = p[2] = v;
    if (to.alpha) {
        p[3] = 255;
    }
}

bool IsDebayerMethod(DebayerMethod method) {
    return method == OFF || method == HQ_LINEAR || method == NEAREST_NEIGHBOR || method == EDGE_SENSE ||
           method == BI_LINEAR;
}

void SetMetadataFrom(const Image& src, Image& dst) {
    dst.time_stamp = src.time_stamp;
    dst.frame_num = src.frame_num;
    dst.frame_type = src.frame_type;
    dst.trigger_source = src.trigger_source;
}

}  // namespace

Error Image::Convert(Image* dst, PixelFormat target, DebayerMethod method) const {
    // Converting in place would free the source buffer while the kernel reads it; a method outside the
    // enumeration asks for no conversion this library has.
    if (dst == nullptr || dst == this || !IsDebayerMethod(method)) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const Classified src = Classify(pixel_format);
    // The buffer really allocated, whatever data_size says; each path checks it holds what it reads.
    const std::span<const uint8_t> in(data, data == nullptr ? 0 : AllocatedDataSize());
    const bool alpha = HasAlpha(target);
    const bool redFirst = IsRedFirst(target);
    const std::size_t pixels = ip::Plane8Bytes(width, height);

    // The bilinear paths would otherwise create an empty or invalid destination; they fail like the
    // others instead.
    if (method == BI_LINEAR && (width < 1 || height < 1)) {
        return ZBK_ERROR_FAILED;
    }
    if (method == BI_LINEAR) {
        const bool packedOrEight = src.group == Group::Bayer8 || src.group == Group::Bayer12p;
        if (packedOrEight && IsColour8(target)) {
            // The kernel follows the bpp field, not the format.
            if (in.size() < ImageBytes(width, height, bpp == 8 || bpp == 12 ? bpp : 0)) {
                return ZBK_ERROR_BUFFER_TOO_SMALL;
            }
            const auto out = ImageDestination::Prepare(*dst, width, height, target);
            if (!out) {
                return ZBK_ERROR_BUFFER_TOO_SMALL;
            }
            if (bpp == 8) {
                ip::DebayerBilinear8(width, height, in, src.phase, *out, alpha, redFirst);
            } else if (bpp == 12) {
                ip::DebayerBilinearPacked8(width, height, in, src.phase, *out, alpha, redFirst);
            }
            return ZBK_OK;
        }
        if ((src.group == Group::Bayer12p || src.group == Group::Bayer12) && IsColour12(target)) {
            if (in.size() < ImageBytes(width, height, BitsOf(pixel_format))) {
                return ZBK_ERROR_BUFFER_TOO_SMALL;
            }
            const auto out = ImageDestination::Prepare(*dst, width, height, target);
            if (!out) {
                return ZBK_ERROR_BUFFER_TOO_SMALL;
            }
            if (src.group == Group::Bayer12p) {
                ip::DebayerBilinearPacked16(width, height, in, src.phase, *out, redFirst);
            } else {
                ip::DebayerBilinear16(width, height, in, src.phase, *out, redFirst);
            }
            return ZBK_OK;
        }
    }

    // With debayering off, 8-bit and 10-bit Bayer data count as grey.
    PixelFormat effective = pixel_format;
    Group group = src.group;
    if (method == OFF && (group == Group::Bayer8 || group == Group::Bayer10)) {
        effective = group == Group::Bayer8 ? Mono8 : Mono10;
        group = Group::Other;
    }

    if (width < 1 || height < 1 || bpp < 1) {
        return ZBK_ERROR_FAILED;
    }

    const Step step = Plan(effective, group, src.phase, target);
    if (step == Step::None) {
        SetMetadataFrom(*this, *dst);
        return ZBK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    if (in.size() < ImageBytes(width, height, BitsOf(pixel_format))) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }

    const auto sized = ImageDestination::Prepare(*dst, width, height, target);
    if (!sized) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    const std::span<uint8_t> out = *sized;
    const Layout to = LayoutOf(target);
    Error result = ZBK_OK;
    switch (step) {
        case Step::Nv12: {
            const auto y = in.first(pixels);
            const auto uv = in.subspan(pixels);
            if (alpha) {
                ip::ConvertNV12ToRGBA(width, height, y, uv, out);
            } else {
                ip::ConvertNV12ToRGB(width, height, y, uv, out);
            }
            if (!redFirst) {
                ForEachPixel(pixels,
                             [&](std::size_t i) { std::swap(out[i * to.bytes], out[i * to.bytes + 2]); });
            }
            break;
        }
        case Step::GreyBytes:
            ForEachPixel(pixels, [&](std::size_t i) { WriteGrey(out, i, in[i], to); });
            break;
        case Step::GreyHighByte:
            ForEachPixel(pixels, [&](std::size_t i) { WriteGrey(out, i, in[2 * i + 1], to); });
            break;
        case Step::GreyScale10:
            ForEachPixel(pixels,
                         [&](std::size_t i) { WriteGrey(out, i, Scale10(ip::Load16(in.data(), i)), to); });
            break;
        case Step::Bayer8:
            ip::DebayerHQLinear8(width, height, in, src.phase, out, alpha, redFirst);
            break;
        case Step::Bayer16To8:
        case Step::Bayer10To8: {
            std::vector<uint8_t> plane(pixels);
            if (step == Step::Bayer16To8) {
                ForEachPixel(pixels, [&](std::size_t i) { plane[i] = in[2 * i + 1]; });
            } else {
                ForEachPixel(pixels, [&](std::size_t i) { plane[i] = Scale10(ip::Load16(in.data(), i)); });
            }
            ip::DebayerHQLinear8(width, height, plane, src.phase, out, alpha, redFirst);
            break;
        }
        case Step::Bayer10To12:
            ip::DebayerHQLinear16(width, height, in, src.phase, out, redFirst);
            ForEachPixel(3 * pixels, [&](std::size_t i) {
                ip::Store16(out.data(), i, std::min(ip::Load16(out.data(), i), 1023u));
            });
            break;
        case Step::Bayer12To8Colour:
            ip::DebayerScaled12To8(width, height, in, src.phase, out, redFirst);
            break;
        case Step::Bayer12ToPartner8:
            ForEachPixel(pixels, [&](std::size_t i) { out[i] = Scale12Clamped(ip::Load16(in.data(), i)); });
            break;
        case Step::Bayer12To12:
            ip::DebayerHQLinear16(width, height, in, src.phase, out, redFirst);
            break;
        case Step::PackedNested: {
            Image partner;
            partner.Create(width, height, PartnerOf(Group::Bayer8, src.phase), 0);
            ip::Unpack12pTo8(width, height, in, partner.DataBytes());
            result = partner.Convert(dst, target, method);
            break;
        }
        case Step::PackedTo8:
            ip::Unpack12pTo8(width, height, in, out);
            break;
        case Step::PackedTo16:
            ip::Unpack12pTo16(width, height, in, out);
            break;
        case Step::PackedTo12Colour: {
            std::vector<uint8_t> plane(ip::Plane16Bytes(width, height));
            ip::Unpack12pTo16(width, height, in, plane);
            ip::DebayerHQLinear16(width, height, plane, src.phase, out, redFirst);
            break;
        }
        case Step::Reorder: {
            const Layout from = LayoutOf(effective);
            ForEachPixel(pixels, [&](std::size_t i) {
                const uint8_t* s = in.data() + i * from.bytes;
                uint8_t* d = out.data() + i * to.bytes;
                const uint8_t r = s[from.r], g = s[from.g], b = s[from.b];
                d[to.r] = r;
                d[to.g] = g;
                d[to.b] = b;
                if (to.alpha) {
                    d[3] = from.alpha ? s[3] : 255;
                }
            });
            break;
        }
        case Step::Average: {
            const Layout from = LayoutOf(effective);
            ForEachPixel(pixels, [&](std::size_t i) {
                const uint8_t* s = in.data() + i * from.bytes;
                out[i] = static_cast<uint8_t>((s[0] + s[1] + s[2]) / 3);
            });
            break;
        }
        case Step::Rgb12To8:
            ForEachPixel(pixels, [&](std::size_t i) {
                uint8_t* d = out.data() + i * to.bytes;
                d[to.r] = Scale12Clamped(ip::Load16(in.data(), 3 * i));
                d[to.g] = Scale12Clamped(ip::Load16(in.data(), 3 * i + 1));
                d[to.b] = Scale12Clamped(ip::Load16(in.data(), 3 * i + 2));
                if (to.alpha) {
                    d[3] = 255;
                }
            });
            break;
        case Step::None:
            break;
    }
    SetMetadataFrom(*this, *dst);
    return result;
}

}  // namespace zembrak::CameraAPI
