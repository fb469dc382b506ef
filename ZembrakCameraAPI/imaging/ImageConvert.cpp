// Image::Convert: pairs source and target formats and runs the matching conversion kernel.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/imaging/internal/ConvertThreadPool.h"
#include "ZembrakCameraAPI/imaging/internal/ImageDestination.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerDemosaic.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/BayerSite.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/ChannelShuffle.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/NV12ToRGB.h"
#include "ZembrakCameraAPI/imaging/internal/kernels/Unpack12p.h"

namespace zembrak::CameraAPI {

namespace {

namespace ip = ImageProc;

enum class Group { Other, Bayer8, Bayer10, Bayer12, Bayer16, Bayer12p, NV12 };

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
        return {Group::NV12, 0};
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
    NV12,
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
    RGB12To8,
};

Step Plan(PixelFormat source, Group group, int phase, PixelFormat target) {
    switch (group) {
        case Group::NV12:
            return IsColour8(target) ? Step::NV12 : Step::None;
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
            return IsColour8(target) ? Step::RGB12To8 : Step::None;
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
void ForEachPixel(std::size_t begin, std::size_t end, Fn&& fn) {
    for (std::size_t i = begin; i < end; ++i) {
        fn(i);
    }
}

// Calls fn(begin, end) over [0, count), in pieces on the conversion threads when the image (`pixels`) is
// large enough for this kind of work. Every piece but the last is a multiple of `grain` long.
void Split(ConvertWork work, std::size_t pixels, std::size_t count, std::size_t grain,
           const std::function<void(std::size_t, std::size_t)>& fn) {
    ConvertThreadPool::Instance().Split(work, pixels, count, grain, fn);
}

// Pieces of whole rows, for the demosaic kernels.
template <typename Fn>
void SplitRows(int width, int height, Fn&& fn) {
    Split(ConvertWork::Computes, ImageProc::Plane8Bytes(width, height), static_cast<std::size_t>(height), 1,
          [&](std::size_t y0, std::size_t y1) { fn(static_cast<int>(y0), static_cast<int>(y1)); });
}

// Pieces of pixels; an even count each, so that packed 12-bit pieces start on a byte.
template <typename Fn>
void SplitPixels(ConvertWork work, std::size_t pixels, Fn&& fn) {
    Split(work, pixels, pixels, 64, fn);
}

// Unpacks the packed 12-bit stream into 8-bit or 16-bit samples, piece by piece.
void Unpack(int width, int height, std::span<const uint8_t> packed, std::span<uint8_t> out, bool sixteen) {
    SplitPixels(ConvertWork::Moves, ImageProc::Plane8Bytes(width, height),
                [&](std::size_t begin, std::size_t end) {
                    const auto count = static_cast<int>(end - begin);
                    const auto from = packed.subspan(std::min(packed.size(), begin / 2 * 3));
                    if (sixteen) {
                        ImageProc::Unpack12pTo16(count, 1, from, out.subspan(2 * begin));
                    } else {
                        ImageProc::Unpack12pTo8(count, 1, from, out.subspan(begin));
                    }
                });
}

// The channel rearrangement from one 8-bit colour (or grey) format to another.
ImageProc::Shuffle ShuffleOf(const Layout& from, const Layout& to) {
    using S = ImageProc::Shuffle;
    const bool swap = from.r != to.r;
    if (from.bytes == 3) {
        return to.bytes == 3 ? S::Swap3 : swap ? S::Swap3To4 : S::Append4;
    }
    return to.bytes == 4 ? S::Swap4 : swap ? S::Swap4To3 : S::Drop4;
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

// Bilinear demosaic of 8-bit or packed 12-bit Bayer data into an 8-bit colour format. The kernel follows
// the bpp field, not the format; any other bpp fills nothing.
ErrorType DebayerBilinear8(const Image& image, std::span<const uint8_t> in, int phase, Image& dst,
                           PixelFormat target) {
    const int width = image.width;
    const int height = image.height;
    const int bpp = image.bpp;
    if (in.size() < ImageBytes(width, height, bpp == 8 || bpp == 12 ? bpp : 0)) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    const auto out = ImageDestination::Prepare(dst, width, height, target);
    if (!out) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    if (bpp == 8 || bpp == 12) {
        std::vector<uint8_t> plane;
        std::span<const uint8_t> bytes = in;
        if (bpp == 12) {
            plane.resize(ip::Plane8Bytes(width, height));
            Unpack(width, height, in, plane, false);
            bytes = plane;
        }
        const bool alpha = HasAlpha(target);
        const bool redFirst = IsRedFirst(target);
        SplitRows(width, height, [&](int y0, int y1) {
            ip::DebayerBilinear8Rows(width, height, bytes, phase, *out, alpha, redFirst, y0, y1);
        });
    }
    return ZBK_OK;
}

// Bilinear demosaic of 12-bit or packed 12-bit Bayer data into a 12-bit colour format.
ErrorType DebayerBilinear12(const Image& image, std::span<const uint8_t> in, Classified src, Image& dst,
                            PixelFormat target) {
    const int width = image.width;
    const int height = image.height;
    if (in.size() < ImageBytes(width, height, BitsOf(image.pixel_format))) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    const auto out = ImageDestination::Prepare(dst, width, height, target);
    if (!out) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    std::vector<uint8_t> plane;
    std::span<const uint8_t> samples = in;
    if (src.group == Group::Bayer12p) {
        plane.resize(ip::Plane16Bytes(width, height));
        Unpack(width, height, in, plane, true);
        samples = plane;
    }
    const bool redFirst = IsRedFirst(target);
    SplitRows(width, height, [&](int y0, int y1) {
        ip::DebayerBilinear16Rows(width, height, samples, src.phase, *out, redFirst, y0, y1);
    });
    return ZBK_OK;
}

// The bilinear demosaics, which have kernels of their own; empty where the pair of formats has none, and
// the dispatch table decides.
std::optional<ErrorType> DebayerBilinear(const Image& image, std::span<const uint8_t> in, Classified src,
                                         Image& dst, PixelFormat target) {
    if ((src.group == Group::Bayer8 || src.group == Group::Bayer12p) && IsColour8(target)) {
        return DebayerBilinear8(image, in, src.phase, dst, target);
    }
    if ((src.group == Group::Bayer12p || src.group == Group::Bayer12) && IsColour12(target)) {
        return DebayerBilinear12(image, in, src, dst, target);
    }
    return std::nullopt;
}

// One run of a dispatch-table step: the source's geometry and bytes, the destination's bytes and the
// target's layout. Pixels and rows are shared out between the conversion threads.
struct StepRun {
    int width;
    int height;
    int phase;
    std::span<const uint8_t> in;
    std::span<uint8_t> out;
    Layout to;
    bool alpha;
    bool redFirst;
    std::size_t pixels;

    void Run(Step step, PixelFormat source) const;

    // Demosaics `plane` (8-bit samples) into `out`.
    void Demosaic8(std::span<const uint8_t> plane, bool withAlpha) const {
        SplitRows(width, height, [&](int y0, int y1) {
            ip::DebayerHQLinear8Rows(width, height, plane, phase, out, withAlpha, redFirst, y0, y1);
        });
    }

    // Demosaics 16-bit samples into `out`, clamping the results to `limit`.
    void Demosaic16(std::span<const uint8_t> samples, unsigned limit) const {
        SplitRows(width, height, [&](int y0, int y1) {
            ip::DebayerHQLinear16Rows(width, height, samples, phase, out, redFirst, y0, y1);
            if (limit < 4095) {
                const std::size_t w = static_cast<std::size_t>(width);
                ForEachPixel(3 * w * static_cast<std::size_t>(y0), 3 * w * static_cast<std::size_t>(y1),
                             [&](std::size_t i) {
                                 ip::Store16(out.data(), i, std::min(ip::Load16(out.data(), i), limit));
                             });
            }
        });
    }

    // The per-pixel steps without vector code compute more per byte than the vector rearrangements.
    template <typename Fn>
    void PixelSteps(Fn&& fn) const {
        SplitPixels(ConvertWork::Computes, pixels,
                    [&](std::size_t begin, std::size_t end) { ForEachPixel(begin, end, fn); });
    }

    void NV12() const {
        const std::size_t w = static_cast<std::size_t>(width);
        const std::span<const uint8_t> chroma = in.subspan(pixels);
        const auto convert = [&](std::size_t y0, std::size_t y1) {
            const std::size_t rows = y1 - y0;
            const auto o = out.subspan(y0 * w * to.bytes, rows * w * to.bytes);
            const auto luma = in.subspan(y0 * w, rows * w);
            const auto uv = chroma.subspan(std::min(chroma.size(), y0 / 2 * w));
            if (alpha) {
                ip::ConvertNV12ToRGBA(width, static_cast<int>(rows), luma, uv, o);
            } else {
                ip::ConvertNV12ToRGB(width, static_cast<int>(rows), luma, uv, o);
            }
            if (!redFirst) {
                // In place, over rows just written: their lines are in the cache.
                ip::ShufflePixels(alpha ? ip::Shuffle::Swap4 : ip::Shuffle::Swap3, o, o, rows * w,
                                  ip::ShuffleStores::Plain);
            }
        };
        // Pieces start on even rows, so that each holds whole pairs of rows. A chroma plane cut short (an
        // odd height rounds the buffer down) makes the last rows borrow chroma from rows above them,
        // which only a conversion of the whole image sees.
        const std::size_t chromaRows = (static_cast<std::size_t>(height) + 1) / 2;
        if (chroma.size() >= chromaRows * w) {
            Split(ConvertWork::Computes, pixels, static_cast<std::size_t>(height), 2, convert);
        } else {
            convert(0, static_cast<std::size_t>(height));
        }
    }

    void GreyBytes() const { Rearrange(to.alpha ? ip::Shuffle::Grey4 : ip::Shuffle::Grey3); }

    // 16-bit, 10-bit or 12-bit Bayer samples scaled to 8 bits, then demosaiced.
    void BayerTo8(Step step) const {
        std::vector<uint8_t> plane(pixels);
        SplitPixels(ConvertWork::Moves, pixels, [&](std::size_t begin, std::size_t end) {
            if (step == Step::Bayer16To8) {
                ForEachPixel(begin, end, [&](std::size_t i) { plane[i] = in[2 * i + 1]; });
            } else if (step == Step::Bayer10To8) {
                ForEachPixel(begin, end,
                             [&](std::size_t i) { plane[i] = Scale10(ip::Load16(in.data(), i)); });
            } else {
                ip::Scale12To8(in.subspan(2 * begin), std::span(plane).subspan(begin), end - begin);
            }
        });
        // The 12-bit scaling demosaics without alpha, whatever the target.
        Demosaic8(plane, step == Step::Bayer12To8Colour ? false : alpha);
    }

    void PackedTo12Colour() const {
        std::vector<uint8_t> plane(ip::Plane16Bytes(width, height));
        Unpack(width, height, in, plane, true);
        Demosaic16(plane, 4095);
    }

    void Reorder(const Layout& from) const { Rearrange(ShuffleOf(from, to)); }

    // The stores are chosen by the whole image's size, which decides whether its output stays in the cache.
    void Rearrange(ip::Shuffle kind) const {
        const auto inBytes = static_cast<std::size_t>(ip::ShuffleSourceBytes(kind));
        const auto outBytes = static_cast<std::size_t>(ip::ShuffleTargetBytes(kind));
        const ip::ShuffleStores stores = ip::ShuffleStoresFor(pixels * inBytes, pixels * outBytes);
        SplitPixels(ConvertWork::Moves, pixels, [&](std::size_t begin, std::size_t end) {
            ip::ShufflePixels(kind, in.subspan(begin * inBytes), out.subspan(begin * outBytes), end - begin,
                              stores);
        });
    }

    void Average(const Layout& from) const {
        PixelSteps([&](std::size_t i) {
            const uint8_t* s = in.data() + i * from.bytes;
            out[i] = static_cast<uint8_t>((s[0] + s[1] + s[2]) / 3);
        });
    }

    void RGB12To8() const {
        PixelSteps([&](std::size_t i) {
            uint8_t* d = out.data() + i * to.bytes;
            d[to.r] = Scale12Clamped(ip::Load16(in.data(), 3 * i));
            d[to.g] = Scale12Clamped(ip::Load16(in.data(), 3 * i + 1));
            d[to.b] = Scale12Clamped(ip::Load16(in.data(), 3 * i + 2));
            if (to.alpha) {
                d[3] = 255;
            }
        });
    }
};

// Every step but PackedNested, which converts through another image.
void StepRun::Run(Step step, PixelFormat source) const {
    switch (step) {
        case Step::NV12:
            NV12();
            break;
        case Step::GreyBytes:
            GreyBytes();
            break;
        case Step::GreyHighByte:
            PixelSteps([&](std::size_t i) { WriteGrey(out, i, in[2 * i + 1], to); });
            break;
        case Step::GreyScale10:
            PixelSteps([&](std::size_t i) { WriteGrey(out, i, Scale10(ip::Load16(in.data(), i)), to); });
            break;
        case Step::Bayer8:
            Demosaic8(in, alpha);
            break;
        case Step::Bayer16To8:
        case Step::Bayer10To8:
        case Step::Bayer12To8Colour:
            BayerTo8(step);
            break;
        case Step::Bayer10To12:
            Demosaic16(in, 1023);
            break;
        case Step::Bayer12ToPartner8:
            PixelSteps([&](std::size_t i) { out[i] = Scale12Clamped(ip::Load16(in.data(), i)); });
            break;
        case Step::Bayer12To12:
            Demosaic16(in, 4095);
            break;
        case Step::PackedTo8:
            Unpack(width, height, in, out, false);
            break;
        case Step::PackedTo16:
            Unpack(width, height, in, out, true);
            break;
        case Step::PackedTo12Colour:
            PackedTo12Colour();
            break;
        case Step::Reorder:
            Reorder(LayoutOf(source));
            break;
        case Step::Average:
            Average(LayoutOf(source));
            break;
        case Step::RGB12To8:
            RGB12To8();
            break;
        case Step::PackedNested:
        case Step::None:
            break;
    }
}

// Packed 12-bit Bayer data into an 8-bit colour format: unpacked into its 8-bit partner format, which is
// then converted as any other image.
Error ConvertThroughPartner(const Image& image, std::span<const uint8_t> in, int phase, Image& dst,
                            PixelFormat target, DebayerMethod method) {
    Image partner;
    partner.Create(image.width, image.height, PartnerOf(Group::Bayer8, phase), 0);
    Unpack(image.width, image.height, in, partner.DataBytes(), false);
    return partner.Convert(&dst, target, method);
}

}  // namespace

Error Image::Convert(Image* dst, PixelFormat target, DebayerMethod method) const {
    // Converting in place would free the source buffer while the kernel reads it; a method outside the
    // enumeration asks for no conversion this library has.
    if (dst == nullptr || dst == this || !IsDebayerMethod(method)) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    // Each pair of formats and method keeps its own record of whether splitting it between threads pays.
    const ConvertThreadPool::KindScope kind(
        {static_cast<uint64_t>(pixel_format), static_cast<uint64_t>(target), static_cast<uint64_t>(method)});
    const Classified src = Classify(pixel_format);
    // The buffer really allocated, whatever data_size says; each path checks it holds what it reads.
    const std::span<const uint8_t> in(data, data == nullptr ? 0 : AllocatedDataSize());

    if (method == BI_LINEAR) {
        // The bilinear paths would otherwise create an empty or invalid destination; they fail like the
        // others instead.
        if (width < 1 || height < 1) {
            return ZBK_ERROR_FAILED;
        }
        if (const auto result = DebayerBilinear(*this, in, src, *dst, target)) {
            return *result;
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

    if (step == Step::PackedNested) {
        // The conversion from the unpacked partner prepares the destination itself, and only once it knows
        // it can convert: a refused one leaves the destination's pixels as they were.
        // The frame's metadata comes along as with any other pair: on success and on a refused pair, not
        // when the destination is too small.
        Error result = ConvertThroughPartner(*this, in, src.phase, *dst, target, method);
        if (result.GetType() == ZBK_OK || result.GetType() == ZBK_ERROR_FORMAT_NOT_SUPPORTED) {
            SetMetadataFrom(*this, *dst);
        }
        return result;
    }
    const auto out = ImageDestination::Prepare(*dst, width, height, target);
    if (!out) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    const StepRun run{width,
                      height,
                      src.phase,
                      in,
                      *out,
                      LayoutOf(target),
                      HasAlpha(target),
                      IsRedFirst(target),
                      ip::Plane8Bytes(width, height)};
    run.Run(step, effective);
    SetMetadataFrom(*this, *dst);
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
