/*
 * Turns the command line into an Options value and supplies the help text that explains it.
 * ParseOptions walks the arguments once, passing values that need checking to small parsers that
 * return a result or throw std::invalid_argument with a message for the user. Rules that tie
 * several options together are checked after the loop, because options may come in any order.
 * Conversion targets come from Conversions, for the parser as for the table in the help. Whether
 * the command word exists and what its arguments mean is not decided here.
 */
#include "Options.h"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "Conversions.h"
#include "ZembrakCameraAPI/PixelFormatUtil.h"

namespace zbk_camera {
namespace {

using namespace zembrak::CameraAPI;

// The whole text has to be digits: "12x" stops early, "-1" fails because an unsigned target takes
// no sign, and an empty or too large number sets the error. The lower bound itself is accepted.
unsigned ParseNumber(std::string_view option, std::string_view text, unsigned low) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low) {
        throw std::invalid_argument(std::string(option) + " wants a number of at least " +
                                    std::to_string(low) + ", not '" + std::string(text) + "'");
    }
    return value;
}

// The formats a frame can be converted into on the way.
PixelFormat ParsePixelFormat(std::string_view text) {
    std::string names;
    // The list of names grows during the search, so it is complete exactly when no format matched
    // and the message needs it.
    for (const PixelFormat format : Conversions::Targets()) {
        if (text == PixelFormatUtil::GetPixelFormatName(format)) {
            return format;
        }
        names += (names.empty() ? "" : ", ") + std::string(PixelFormatUtil::GetPixelFormatName(format));
    }
    throw std::invalid_argument("--convert takes one of " + names + ", not '" + std::string(text) + "'");
}

// Read in both directions: ParseDebayer goes from name to method, DebayerName back. The error
// message in ParseDebayer and the help text spell the names out separately, so a new entry has to
// be added there too.
constexpr std::pair<const char*, DebayerMethod> kDebayerMethods[] = {
    {"OFF", OFF},
    {"HQ_LINEAR", HQ_LINEAR},
    {"BI_LINEAR", BI_LINEAR},
    {"NEAREST_NEIGHBOR", NEAREST_NEIGHBOR},
    {"EDGE_SENSE", EDGE_SENSE},
};

DebayerMethod ParseDebayer(std::string_view text) {
    for (const auto& [name, method] : kDebayerMethods) {
        if (text == name) {
            return method;
        }
    }
    throw std::invalid_argument(
        "--debayer takes OFF, HQ_LINEAR, BI_LINEAR, NEAREST_NEIGHBOR or EDGE_SENSE, not '" +
        std::string(text) + "'");
}

// Formats keep the order given, and duplicates stay in the list. A single trailing comma is
// accepted, since "bmp," leaves nothing to parse after it, but "bmp,,raw" is refused for its empty
// name.
std::vector<FileFormat> ParseFormats(std::string_view list) {
    std::vector<FileFormat> formats;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Without a comma, find returns npos and substr takes all that is left; the next line then
        // empties the list, which ends the loop.
        const std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (name == "bmp") {
            formats.push_back(BMP);
        } else if (name == "tiff" || name == "tif") {
            formats.push_back(TIFF);
        } else if (name == "jpeg" || name == "jpg") {
            formats.push_back(JPEG);
        } else if (name == "raw") {
            formats.push_back(RAW);
        } else {
            throw std::invalid_argument("--formats takes a list of bmp, tiff, jpeg and raw, not '" +
                                        std::string(name) + "'");
        }
    }
    // Only an empty value gets here with no formats, as each name either adds one or throws.
    if (formats.empty()) {
        throw std::invalid_argument("--formats needs at least one format");
    }
    return formats;
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help returns at once, so later arguments and the checks after the loop are skipped. An
        // error in an earlier argument is still thrown first.
        if (arg == "-h" || arg == "--help") {
            options.command = "help";
            return options;
        }
        // A lone "-" and an empty argument count as plain words, and the size test also protects
        // arg[0]. The first word is the command and later ones its arguments, even with options in
        // between.
        if (arg.size() < 2 || arg[0] != '-') {
            if (options.command.empty()) {
                options.command = arg;
            } else {
                options.arguments.emplace_back(arg);
            }
            continue;
        }
        // Every option from here on takes exactly one value. This comes before the name is looked
        // at, so an unknown option in last place is reported as needing a value.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(arg) + " needs a value");
        }
        // The next argument is taken whatever it looks like, even with a leading dash; after
        // "--ip", "--help" would be the address.
        const std::string_view value = argv[++i];
        auto& camera = options.camera;
        auto& grab = options.grab;
        if (arg == "--serial") {
            camera.serial = value;
        } else if (arg == "--ip") {
            camera.address = value;
        } else if (arg == "--index") {
            camera.index = ParseNumber(arg, value, 0);
        } else if (arg == "--direct") {
            if (value != "GEV" && value != "HXS" && value != "JWD") {
                throw std::invalid_argument("--direct takes GEV, HXS or JWD");
            }
            camera.directFamily = value;
        } else if (arg == "--user") {
            camera.user = value;
        } else if (arg == "--password") {
            camera.password = value;
        } else if (arg == "-n" || arg == "--frames") {
            grab.frames = ParseNumber(arg, value, 1);
        } else if (arg == "--timeout") {
            grab.timeoutMs = ParseNumber(arg, value, 1);
        } else if (arg == "--buffers") {
            grab.buffers = static_cast<int>(ParseNumber(arg, value, 4));
        } else if (arg == "--convert") {
            grab.convertTo = ParsePixelFormat(value);
        } else if (arg == "--debayer") {
            grab.debayer = ParseDebayer(value);
        } else if (arg == "--save") {
            grab.saveDirectory = value;
        } else if (arg == "--formats") {
            grab.formats = ParseFormats(value);
        } else if (arg == "--save-count") {
            // Zero is allowed and saves no files: Grabber saves while the number of files is below
            // count times formats, and 0 < 0 is false.
            grab.saveCount = ParseNumber(arg, value, 0);
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    const auto& camera = options.camera;
    // An empty value counts as not given. "--serial A --ip B" adds up to 2 and is refused; a sum
    // of 0 is fine and leaves the default choice of camera.
    const int ways =
        (camera.serial.empty() ? 0 : 1) + (camera.address.empty() ? 0 : 1) + (camera.index ? 1 : 0);
    if (ways > 1) {
        throw std::invalid_argument("choose the camera by one of --serial, --ip and --index");
    }
    if (!camera.directFamily.empty() && camera.address.empty()) {
        throw std::invalid_argument("--direct needs --ip");
    }
    // The reverse is accepted: a user without a password, which can come from the environment or
    // the terminal as the help says.
    if (camera.user.empty() && !camera.password.empty()) {
        throw std::invalid_argument("--password needs --user");
    }
    return options;
}

// The defaults in brackets are plain text, not read from Options, so a changed default must be
// changed here as well. Only the usage line and the conversion table are filled in when this runs.
std::string Usage() {
    return UsageLine() + R"(
Commands:
  list                      every camera found, of every family
  info                      the camera's identity and its feature tree with values and ranges
  get FEATURE...            features with their values, ranges and access
  set FEATURE=VALUE...      write features; "set FEATURE" runs a command feature
  grab                      grab frames, with a progress line and statistics

Camera (default: the first camera found):
  --serial SERIAL           by serial number
  --ip ADDRESS              by IPv4 address
  --index N                 by position in the list
  --direct GEV|HXS|JWD      with --ip: reach the camera without discovery
  --user NAME               user name, for cameras that need credentials (HXS, JWD); the password
                            comes from ZEMBRAK_CAMERA_PASSWORD, or else is asked for on the terminal
  --password P              the password on the command line instead (for scripts: every user of
                            the machine can see it in the process list)

Grab:
  -n, --frames N            frames to grab (10)
  --timeout MS              wait per frame (3000)
  --buffers N               driver buffers, at least 4 (16)
  --convert FORMAT          convert every frame into FORMAT, one of those below; a camera whose frames
                            it cannot take is refused once connected, before anything is grabbed
  --debayer METHOD          for Bayer frames: HQ_LINEAR (default), BI_LINEAR, NEAREST_NEIGHBOR,
                            EDGE_SENSE, OFF
  --save DIR                save frames into DIR
  --formats LIST            file formats to save, of bmp, tiff, jpeg, raw (bmp)
  --save-count N            how many frames to save (1)

--convert FORMAT takes frames in these formats (BayerN: all four Bayer patterns of N bits; Bayer frames
demosaiced with HQ_LINEAR, other methods may take fewer; JPEG from ZBK cameras, H.264/H.265 from HXS and
JWD cameras):
)" + Conversions::Table() +
           R"(
Exit status: 0 done; 1 failed, or the camera was lost; 2 wrong usage, a value a feature does not take, or
a --convert the camera's frames cannot take; 3 a feature named to get or set that the camera does not
have; 141 standard output closed before all was written (zbk-camera info | head).
)";
}

// A method outside the table comes back as its number, so a message built from this still says
// something definite.
std::string DebayerName(DebayerMethod method) {
    for (const auto& [name, known] : kDebayerMethods) {
        if (known == method) {
            return name;
        }
    }
    return std::to_string(static_cast<int>(method));
}

// This newline and the one opening the raw string in Usage together make the blank line above
// "Commands:".
std::string UsageLine() {
    return "usage: zbk-camera [camera] COMMAND [arguments] [options]\n";
}

}  // namespace zbk_camera
