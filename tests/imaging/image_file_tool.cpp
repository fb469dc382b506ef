// Command-line access to Image::Save, Image::Load and JPEGDecoder, so that outside readers and
// writers (Pillow, tiffinfo, ImageMagick, djpeg) can be held against our files from a script.
//
//   image_file_tool save <RAW|BMP|JPEG|TIFF> <width> <height> <pixel format> <raw pixels> <out> [quality]
//   image_file_tool load <in> <raw out>
//   image_file_tool decode <in.jpg> <1|2|4|8> <pixel format> <raw out>
//
// Pixel formats are given by name (Mono8, RGB8, ...) or as a number (0x02180014). `load` and
// `decode` print "width height bpp pixel_format payload_type data_size" on success. The exit status
// is the ErrorType code (0 for ZBK_OK), or 100 for a usage error.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/JPEGDecoder.h"

using namespace zembrak::CameraAPI;

namespace {

// Also the exit status when the raw pixels cannot be read or have the wrong length, and when an
// output file cannot be written.
constexpr int kUsage = 100;

// Looks the text up as a name first and falls back to reading it as a number. Names are
// case-sensitive: "mono8" is not in the table and is no number either, so it is refused.
bool ParsePixelFormat(const std::string& text, PixelFormat& out) {
    static const std::map<std::string, PixelFormat> names = {
        {"Mono8", Mono8},
        {"Mono10", Mono10},
        {"Mono12", Mono12},
        {"Mono16", Mono16},
        {"RGB8", RGB8},
        {"BGR8", BGR8},
        {"RGBa8", RGBa8},
        {"BGRa8", BGRa8},
        {"RGB12", RGB12},
        {"RGB16", RGB16},
        {"BayerRG8", BayerRG8},
        {"BayerGR8", BayerGR8},
        {"BayerGB8", BayerGB8},
        {"BayerBG8", BayerBG8},
        {"BayerRG12", BayerRG12},
        {"BayerRG12p", BayerRG12p},
        {"BayerBG12p", BayerBG12p},
    };
    if (auto it = names.find(text); it != names.end()) {
        out = it->second;
        return true;
    }
    char* end = nullptr;
    // Base 0 lets the prefix choose the base, so "0x02180014" is read as hexadecimal and "17" as
    // decimal. A long long also holds values from 0x80000000 up, which the cast to int32_t below
    // turns into negative ones.
    const long long value = std::strtoll(text.c_str(), &end, 0);
    // strtoll leaves `end` at the first character it did not use, so "12x" stops at 'x' and is
    // refused. Empty text needs its own test, because there *end is already the terminator.
    if (text.empty() || *end != '\0') {
        return false;
    }
    // The number is not compared with the table, so a format that has no name above can still be
    // given.
    out = static_cast<PixelFormat>(static_cast<int32_t>(value));
    return true;
}

bool ParseFileFormat(const std::string& text, FileFormat& out) {
    static const std::map<std::string, FileFormat> names = {
        {"RAW", RAW}, {"BMP", BMP}, {"JPEG", JPEG}, {"TIFF", TIFF}};
    auto it = names.find(text);
    if (it == names.end()) {
        return false;
    }
    out = it->second;
    return true;
}

// False means that the file could not be opened. An empty file gives true with an empty `out`,
// which Save then measures against the expected size.
bool ReadAll(const char* path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Writes the image's bytes alone, with no header. A failed open leaves the stream in a failed
// state in which write() does nothing, so the one test at the end covers both steps.
bool WriteAll(const char* path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto bytes = image.DataBytes();
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

void Describe(const Image& image) {
    // The pixel format is printed with 0x and eight digits, a form that ParsePixelFormat accepts
    // again as input.
    std::printf("%d %d %d 0x%08X %d %u\n", image.width, image.height, image.bpp,
                static_cast<unsigned>(image.pixel_format), static_cast<int>(image.payload_type),
                image.data_size);
}

// Turns a library result into the exit status. The text goes to standard error, so a script
// reading standard output sees only the line from Describe.
int Report(Error result) {
    if (result != ZBK_OK) {
        std::fprintf(stderr, "image_file_tool: %s (%d)\n", result.GetDescription(), result.GetType());
    }
    return result.GetType();
}

int Save(char** argv, int argc) {
    FileFormat format{};
    PixelFormat pixelFormat{};
    if (!ParseFileFormat(argv[2], format) || !ParsePixelFormat(argv[5], pixelFormat)) {
        return kUsage;
    }
    std::vector<unsigned char> pixels;
    if (!ReadAll(argv[6], pixels)) {
        return kUsage;
    }
    Image image;
    // Create has to come before the size check, since it is what sets the data_size that the input
    // is measured against.
    image.Create(std::atoi(argv[3]), std::atoi(argv[4]), pixelFormat, 0);
    if (pixels.size() != image.data_size) {
        std::fprintf(stderr, "image_file_tool: %zu bytes given, %u expected\n", pixels.size(),
                     image.data_size);
        return kUsage;
    }
    // Copy is told to take data_size bytes from `pixels`, which is why a shorter or longer input
    // was turned away above.
    image.Copy(pixels.data(), image.data_size);
    // argc counts the program name, so the six required arguments after "save" make 8, and a
    // quality, if given, is argv[8].
    if (argc > 8) {
        return Report(image.Save(argv[7], format, std::atoi(argv[8])));
    }
    return Report(image.Save(argv[7], format));
}

int Load(char** argv) {
    Image image;
    const Error result = image.Load(argv[2]);
    Describe(image);
    // Pixels are written only after a successful load.
    if (result == ZBK_OK && !WriteAll(argv[3], image)) {
        return kUsage;
    }
    return Report(result);
}

// Works in stages, each ending the run with its own error: load the compressed file, initialize
// the decoder, decode into a second image, then describe and write that one.
int Decode(char** argv) {
    PixelFormat pixelFormat{};
    if (!ParsePixelFormat(argv[4], pixelFormat)) {
        return kUsage;
    }
    Image jpeg;
    Error result = jpeg.Load(argv[2], JPEG);
    if (result != ZBK_OK) {
        return Report(result);
    }
    JPEGDecoder decoder;
    result = decoder.Initialize();
    if (result != ZBK_OK) {
        return Report(result);
    }
    Image image;
    result = decoder.Decode(&jpeg, &image, pixelFormat, static_cast<JpegScale>(std::atoi(argv[3])));
    if (result != ZBK_OK) {
        return Report(result);
    }
    Describe(image);
    return WriteAll(argv[5], image) ? 0 : kUsage;
}

}  // namespace

// The argument counts are checked here, before a command runs, because the commands index argv
// without looking at argc again.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "save" && argc >= 8) {
        return Save(argv, argc);
    }
    if (command == "load" && argc == 4) {
        return Load(argv);
    }
    if (command == "decode" && argc == 6) {
        return Decode(argv);
    }
    std::fprintf(stderr, "usage: image_file_tool save|load|decode ...\n");
    return kUsage;
}
