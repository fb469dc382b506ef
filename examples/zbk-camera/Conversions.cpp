/*
 * Finds out which pixel formats a camera's frames can become by running real conversions on a tiny
 * image instead of keeping a list of rules. Converts decides for one source and one target,
 * treating JPEG and video frames as the format their decoder delivers. TargetsText and Table call
 * it for each offered target and turn the answers into text. Results are not cached, so each call
 * probes the library again.
 */
#include "Conversions.h"

#include <algorithm>
#include <cstring>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"

namespace zbk_camera {

using namespace zembrak::CameraAPI;

namespace {

// Whether Image::Convert takes `source` to `target`, tried on a small black frame (even sizes, as the
// Bayer and 4:2:0 layouts want).
bool LibraryConverts(PixelFormat source, PixelFormat target, DebayerMethod method) {
    Image probe;
    probe.Create(8, 8, source, 0);
    // No buffer means Create could not make an image in this format, which counts as not
    // convertible.
    if (probe.data == nullptr) {
        return false;
    }
    // Fills the whole buffer, so the conversion reads no uninitialised memory.
    std::memset(probe.data, 0, probe.data_size);
    Image converted;
    return probe.Convert(&converted, target, method) == ZBK_OK;
}

// One bit depth with its four mosaic orders. The suffix follows "Bayer" in the table when all four
// convert.
struct BayerDepth {
    const char* suffix;
    PixelFormat patterns[4];
};

// The formats a camera sends that the help table lists, Bayer formats by depth.
constexpr PixelFormat kMono[] = {Mono8, Mono10, Mono12, Mono16};
constexpr BayerDepth kBayer[] = {
    {"8", {BayerGR8, BayerRG8, BayerGB8, BayerBG8}},
    {"10", {BayerGR10, BayerRG10, BayerGB10, BayerBG10}},
    {"12", {BayerGR12, BayerRG12, BayerGB12, BayerBG12}},
    {"12p", {BayerGR12p, BayerRG12p, BayerGB12p, BayerBG12p}},
    {"16", {BayerGR16, BayerRG16, BayerGB16, BayerBG16}},
};
constexpr PixelFormat kColour[] = {RGB8, BGR8, RGBa8, BGRa8, RGB12, BGR12};

constexpr size_t kNameWidth = 8;
constexpr size_t kLineWidth = 100;

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

const std::vector<PixelFormat>& Conversions::Targets() {
    static const std::vector<PixelFormat> targets{Mono8, Mono16, RGB8, BGR8, RGBa8, BGRa8, RGB12, BGR12};
    return targets;
}

// The method matters only for Pixels. JPEG and video frames hold no Bayer data once decoded, so a
// fixed HQ_LINEAR is passed for them and their format field is not read.
bool Conversions::Converts(const Frames& frames, PixelFormat target, DebayerMethod method) {
    switch (frames.kind) {
        case Frames::Kind::JPEG:
            // The JPEG decoder gives RGB8 and RGBa8 itself and converts RGB8 into anything else.
            return target == RGB8 || target == RGBa8 || LibraryConverts(RGB8, target, HQ_LINEAR);
        case Frames::Kind::Video:
            // The video decoders give NV12 and convert it into anything else.
            return target == YUV420_NV12 || LibraryConverts(YUV420_NV12, target, HQ_LINEAR);
        case Frames::Kind::Pixels:
            break;
    }
    // Equality is tested first, so frames already in the target format are accepted without asking
    // the library.
    return frames.format == target || LibraryConverts(frames.format, target, method);
}

std::string Conversions::TargetsText(const Frames& frames, DebayerMethod method) {
    std::vector<std::string> names;
    for (const PixelFormat target : Targets()) {
        if (Converts(frames, target, method)) {
            names.emplace_back(PixelFormatUtil::GetPixelFormatName(target));
        }
    }
    return names.empty() ? "none" : Join(names);
}

std::string Conversions::Name(const Frames& frames) {
    switch (frames.kind) {
        case Frames::Kind::JPEG:
            return "JPEG";
        case Frames::Kind::Video:
            return "H.264/H.265";
        case Frames::Kind::Pixels:
            break;
    }
    return PixelFormatUtil::GetPixelFormatName(frames.format);
}

std::string Conversions::Table() {
    std::string table;
    for (const PixelFormat target : Targets()) {
        // Fixes the target and the method, so the same test serves the loops and std::all_of
        // below.
        const auto takes = [&](PixelFormat source) {
            return Converts(Frames{Frames::Kind::Pixels, source}, target, HQ_LINEAR);
        };
        std::vector<std::string> sources;
        for (const PixelFormat mono : kMono) {
            if (takes(mono)) {
                sources.emplace_back(PixelFormatUtil::GetPixelFormatName(mono));
            }
        }
        for (const BayerDepth& depth : kBayer) {
            // A depth whose four orders all convert is shortened to one entry such as "Bayer12p";
            // otherwise only the orders that convert are listed by name.
            if (std::all_of(std::begin(depth.patterns), std::end(depth.patterns), takes)) {
                sources.push_back(std::string("Bayer") + depth.suffix);
                continue;
            }
            for (const PixelFormat pattern : depth.patterns) {
                if (takes(pattern)) {
                    sources.emplace_back(PixelFormatUtil::GetPixelFormatName(pattern));
                }
            }
        }
        for (const PixelFormat colour : kColour) {
            if (takes(colour)) {
                sources.emplace_back(PixelFormatUtil::GetPixelFormatName(colour));
            }
        }
        for (const auto kind : {Frames::Kind::JPEG, Frames::Kind::Video}) {
            // Mono8 only fills the format field, which neither Converts nor Name reads for these
            // kinds.
            if (Converts(Frames{kind, Mono8}, target, HQ_LINEAR)) {
                sources.push_back(Name(Frames{kind, Mono8}));
            }
        }
        std::string line = PixelFormatUtil::GetPixelFormatName(target);
        // Pads short names to a common width; the maximum keeps a longer name from being cut.
        line.resize(std::max<size_t>(line.size(), kNameWidth), ' ');
        line = "  " + line + "  from ";
        // Continuation lines start in this column. A name of up to 8 characters gives 2 + 8 + 7 =
        // 17.
        const size_t indent = line.size();
        if (sources.empty()) {
            sources.emplace_back("nothing");
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            const std::string word = sources[i] + (i + 1 < sources.size() ? "," : "");
            // The 1 stands for the space before the word, and the word includes its comma. At 90
            // characters a 9-character word still fits (100), while a 10-character one moves to
            // the next line. The first test lets the first word of a line stay however long it is,
            // so no line is left without one.
            if (line.size() > indent && line.size() + 1 + word.size() > kLineWidth) {
                table += line + "\n";
                line = std::string(indent, ' ');
            } else if (line.size() > indent) {
                line += ' ';
            }
            line += word;
        }
        // Writes the last line of the entry, which the loop leaves unfinished.
        table += line + "\n";
    }
    return table;
}

}  // namespace zbk_camera
