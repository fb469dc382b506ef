/*
 * Generates the GenICam XML that tells a GenApi client which features the camera has and which
 * registers stand behind them. Constant tables hold the features by category; Build writes the
 * categories, then the feature nodes, the lock formulas, the gain and factor converters and
 * finally the registers from ZBKRegisterTable. These nodes refer to one another by name alone, so
 * a name has to be spelled alike wherever it occurs. Full builds the text once and shares it;
 * ForLens copies it and takes out the category entries that do not suit the given lens and sensor
 * type. Removal works on the finished text, which ties it to the exact line layout the Writer
 * produces.
 */
#include "gentl/zbk/ZBKRegisterDescription.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "gentl/zbk/ZBKRegisterMap.h"

namespace zembrak::GenTL {

namespace {

// The order is significant: WriteFeature uses the numeric value as an index into its tag list, so
// a new type needs a tag at the same position.
enum class Type { Integer, Float, Boolean, Enumeration, String, Command };
using T = Type;

// One feature of the description. Lists are written as text: `selected` names the selected features,
// separated by commas; `entries` holds the enumeration entries as "Name:Value" pairs, separated by commas.
// A field left empty writes no element.
struct Feature {
    // Node name, also the source of the display name. ForLens looks some of these up as literal
    // text, so renaming a feature means checking the lists there too.
    std::string_view name;
    // Decides the XML tag and which of the fields below are written at all.
    Type type;
    // Name of the node the feature reads and writes through: a register, or a converter where the
    // register holds a scaled integer. It is not a literal value.
    std::string_view value;
    // Lower limit, either a number such as "30" or the name of a node that supplies it, such as
    // "REG_ZOOM_MIN". IsConstant tells the two apart. Limits are written for integers and floats
    // and ignored on other types.
    std::string_view min = {};
    std::string_view max = {};
    // Step width, written as a literal; unlike the limits it cannot name a node.
    std::string_view inc = {};
    // Like the limits, the unit and the representation reach the XML for integers and floats
    // alone.
    std::string_view unit = {};
    std::string_view representation = {};
    // Access mode imposed on the feature on top of the register's own mode. It can narrow what the
    // register allows: a register described as "RW" can be shown as "RO" or "WO". Empty imposes
    // nothing.
    std::string_view access = {};
    // Node whose nonzero value locks the feature against writing. It may be a formula from
    // SwissKnives or a register used directly: REG_GAIN_AUTO is 1 in continuous mode and so locks
    // Gain.
    std::string_view lock = {};
    std::string_view selected = {};
    // Number written to the node in `value` when the command is executed; ignored for types other
    // than Command.
    std::string_view commandValue = {};
    // Marks a feature as part of the settings a client may store and load again. Has no effect on
    // commands.
    bool streamable = false;
    // Neither name nor value may contain a comma, and the name may not contain a colon, because
    // those characters split the list. A dot is fine: "0.45:45" gives the name 0.45 and the value
    // 45.
    std::string_view entries = {};
    // Left empty on some features, for example ExposureTime and Gain; the node then carries no
    // Visibility element and the GenApi default applies.
    std::string_view visibility = {};
    // Used twice, as the short tool tip and as the description.
    std::string_view tip = {};
};

// A read-only integer computed by the client from other nodes; here each one serves as a lock, 1
// for locked and 0 for open.
struct SwissKnife {
    std::string_view name;
    // GenApi formula syntax, in which a single '=' compares and "c ? a : b" chooses.
    std::string_view formula;
    // Pairs of the variable's name in the formula and the node that supplies its value. A name
    // used in the formula but not listed here would leave the formula without a value.
    std::vector<std::pair<std::string_view, std::string_view>> variables;
};

// Translates between the value a user sees and the integer kept in a register.
struct Converter {
    std::string_view name;
    // Applied on writing: FROM stands for the user's value and the result goes to the register.
    std::string_view formulaTo;
    // Applied on reading: TO stands for the register's value and the result goes to the user.
    std::string_view formulaFrom;
    // The register behind the converter. Features name the converter in their own `value`, not
    // this register.
    std::string_view value;
};

// Streams A and B share this list; stream C offers just the last two sizes, spelled out in its own
// entry with the same values 6 and 7.
constexpr std::string_view kResolutions =
    "1920x1080:0,1280x720:1,800x600:2,704x480:3,704x400:4,640x480:5,640x360:6,320x240:7";
// The values are positions in the list and not rates: 30 frames per second is 0 and 1 frame per
// second is 7.
constexpr std::string_view kFrameRates = "30fps:0,15fps:1,10fps:2,6fps:3,5fps:4,3fps:5,2fps:6,1fps:7";
// Stream A (JPEG): 80 down to 20 Mbit in steps of 5, then 18, 16, 14, 12, 10 and 9 down to 1.
constexpr std::string_view kJPEGBitrates =
    "80Mbit:80000,75Mbit:75000,70Mbit:70000,65Mbit:65000,60Mbit:60000,55Mbit:55000,"
    "50Mbit:50000,45Mbit:45000,40Mbit:40000,35Mbit:35000,30Mbit:30000,25Mbit:25000,"
    "20Mbit:20000,18Mbit:18000,16Mbit:16000,14Mbit:14000,12Mbit:12000,10Mbit:10000,9Mbit:9000,"
    "8Mbit:8000,7Mbit:7000,6Mbit:6000,5Mbit:5000,4Mbit:4000,3Mbit:3000,2Mbit:2000,1Mbit:1000";
// Streams B and C (H.264): 20 down to 1 Mbit, then three sub-megabit rates.
constexpr std::string_view kH264Bitrates =
    "20Mbit:20000,19Mbit:19000,18Mbit:18000,17Mbit:17000,16Mbit:16000,15Mbit:15000,"
    "14Mbit:14000,13Mbit:13000,12Mbit:12000,11Mbit:11000,10Mbit:10000,9Mbit:9000,8Mbit:8000,"
    "7Mbit:7000,6Mbit:6000,5Mbit:5000,4Mbit:4000,3Mbit:3000,2Mbit:2000,1Mbit:1000,512Kbit:512,"
    "256Kbit:256,128Kbit:128";
// Continuous has to be 1, since the lock formulas and the direct locks of ExposureTime and Gain
// treat the same registers as on/off flags.
constexpr std::string_view kOffContinuous = "Off:0,Continuous:1";
// Counts from 1, so a register value of 0 matches no entry.
constexpr std::string_view kIrisSteps =
    "Step1:1,Step2:2,Step3:3,Step4:4,Step5:5,Step6:6,Step7:7,Step8:8,Step9:9,Step10:10,"
    "Step11:11,Step12:12,Step13:13,Step14:14,Step15:15,Step16:16,Step17:17,Step18:18";

// The features by category, in the order the description lists them. Stream A is the JPEG stream, B and C
// are H.264 streams.
// clang-format off
constexpr auto kDeviceControl = std::to_array<Feature>({
    {.name = "DeviceModelName", .type = T::String, .value = "REG_DEVICE_MODEL_NAME", .access = "RO",
     .visibility = "Beginner", .tip = "Model name of the camera."},
    {.name = "DeviceSerialNumber", .type = T::String, .value = "REG_DEVICE_SERIAL_NUMBER", .access = "RO",
     .visibility = "Beginner", .tip = "Serial number of the camera."},
    {.name = "DeviceVendorName", .type = T::String, .value = "REG_DEVICE_VENDOR_NAME", .access = "RO",
     .visibility = "Beginner", .tip = "Name of the camera's manufacturer."},
    {.name = "DeviceManufacturerInfo", .type = T::String, .value = "REG_DEVICE_MANUFACTURER_INFO",
     .access = "RO", .visibility = "Beginner", .tip = "Additional information from the manufacturer."},
    {.name = "DeviceFirmwareVersion", .type = T::String, .value = "REG_DEVICE_FIRMWARE_VERSION",
     .access = "RO", .visibility = "Beginner", .tip = "Firmware version of the camera."},
    {.name = "DeviceUpTime", .type = T::String, .value = "REG_DEVICE_UPTIME", .access = "RO",
     .visibility = "Beginner", .tip = "Time since the camera started (days:hours:minutes:seconds)."},
    {.name = "DeviceReset", .type = T::Command, .value = "REG_DEVICE_RESET", .access = "WO",
     .commandValue = "0", .visibility = "Guru", .tip = "Restarts the camera."},
});

// The size features give no access mode and so show whatever mode their register has.
// MonochromeMode is locked through AutoFlashSelector while the flash mode is Auto, when the
// automatic flash may switch the colour mode itself.
constexpr auto kImageFormatControl = std::to_array<Feature>({
    {.name = "WidthMax", .type = T::Integer, .value = "REG_WIDTH_MAX", .visibility = "Expert",
     .tip = "Largest image width."},
    {.name = "HeightMax", .type = T::Integer, .value = "REG_HEIGHT_MAX", .visibility = "Expert",
     .tip = "Largest image height."},
    {.name = "SensorWidth", .type = T::Integer, .value = "REG_SENSOR_WIDTH", .visibility = "Expert",
     .tip = "Width of the sensor in pixels."},
    {.name = "SensorHeight", .type = T::Integer, .value = "REG_SENSOR_HEIGHT", .visibility = "Expert",
     .tip = "Height of the sensor in pixels."},
    {.name = "ReverseX", .type = T::Boolean, .value = "REG_IMAGE_REVERSE_X", .access = "RW",
     .visibility = "Guru", .tip = "Mirrors the image horizontally."},
    {.name = "ReverseY", .type = T::Boolean, .value = "REG_IMAGE_REVERSE_Y", .access = "RW",
     .visibility = "Guru", .tip = "Flips the image vertically."},
    {.name = "MonochromeMode", .type = T::Boolean, .value = "REG_MONOCHROME_MODE",
     .lock = "AutoFlashSelector", .visibility = "Beginner", .tip = "Delivers monochrome images."},
});

// Most settings share REG_STREAM_CONTROL_LOCK. Quality and target bit rate instead hang on
// formulas that follow the stream's bit-rate mode, so that the setting the mode does not use is
// locked. Each stream has its own registers and formulas; a feature added to one stream has to
// name the nodes with that stream's letter. Streams B and C know the extra mode CVBR (3) and use
// the quality range 10 to 51, where stream A uses 5 to 99.
constexpr auto kStreamControl = std::to_array<Feature>({
    {.name = "StreamAURL", .type = T::String, .value = "REG_STREAM_A_URL", .access = "RO",
     .visibility = "Beginner", .tip = "RTSP address of the stream."},
    {.name = "StreamAEncodeMode", .type = T::Enumeration, .value = "REG_STREAM_A_ENCODE_MODE", .access = "RO",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = "JPEG:4", .visibility = "Beginner",
     .tip = "Encoding of the stream."},
    {.name = "StreamAResolution", .type = T::Enumeration, .value = "REG_STREAM_A_RESOLUTION", .access = "RO",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = kResolutions, .visibility = "Beginner",
     .tip = "Image size of the stream."},
    {.name = "StreamAFrameRate", .type = T::Enumeration, .value = "REG_STREAM_A_FRAME_RATE",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = kFrameRates, .visibility = "Beginner",
     .tip = "Frame rate of the stream."},
    {.name = "StreamABitrateControl", .type = T::Enumeration, .value = "REG_STREAM_A_BITRATE_CONTROL",
     .lock = "REG_STREAM_CONTROL_LOCK", .selected = "StreamAVBRQuality,StreamACBRTargetBitrate",
     .entries = "Off:0,VBR:1,CBR:2", .visibility = "Expert", .tip = "Bit-rate control of the stream."},
    {.name = "StreamAVBRQuality", .type = T::Integer, .value = "REG_STREAM_A_VBR_QUALITY", .min = "5",
     .max = "99", .inc = "1", .lock = "SK_STREAM_A_VBR_QUALITY_LOCK", .visibility = "Beginner",
     .tip = "Quality of the variable bit rate."},
    {.name = "StreamACBRTargetBitrate", .type = T::Enumeration, .value = "REG_STREAM_A_CBR_TARGET_BITRATE",
     .lock = "SK_STREAM_A_BITRATE_LOCK", .entries = kJPEGBitrates, .visibility = "Beginner",
     .tip = "Target of the constant bit rate."},
    {.name = "StreamBURL", .type = T::String, .value = "REG_STREAM_B_URL", .access = "RO",
     .visibility = "Beginner", .tip = "RTSP address of the stream."},
    {.name = "StreamBEncodeMode", .type = T::Enumeration, .value = "REG_STREAM_B_ENCODE_MODE", .access = "RO",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = "H264:1", .visibility = "Beginner",
     .tip = "Encoding of the stream."},
    {.name = "StreamBResolution", .type = T::Enumeration, .value = "REG_STREAM_B_RESOLUTION",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = kResolutions, .visibility = "Beginner",
     .tip = "Image size of the stream."},
    {.name = "StreamBFrameRate", .type = T::Enumeration, .value = "REG_STREAM_B_FRAME_RATE",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = kFrameRates, .visibility = "Beginner",
     .tip = "Frame rate of the stream."},
    {.name = "StreamBBitrateControl", .type = T::Enumeration, .value = "REG_STREAM_B_BITRATE_CONTROL",
     .lock = "REG_STREAM_CONTROL_LOCK", .selected = "StreamBVBRQuality,StreamBCBRTargetBitrate",
     .entries = "Off:0,VBR:1,CBR:2,CVBR:3", .visibility = "Expert", .tip = "Bit-rate control of the stream."},
    {.name = "StreamBVBRQuality", .type = T::Integer, .value = "REG_STREAM_B_VBR_QUALITY", .min = "10",
     .max = "51", .inc = "1", .lock = "SK_STREAM_B_VBR_QUALITY_LOCK", .visibility = "Beginner",
     .tip = "Quality of the variable bit rate."},
    {.name = "StreamBCBRTargetBitrate", .type = T::Enumeration, .value = "REG_STREAM_B_CBR_TARGET_BITRATE",
     .lock = "SK_STREAM_B_BITRATE_LOCK", .entries = kH264Bitrates, .visibility = "Beginner",
     .tip = "Target of the constant bit rate."},
    {.name = "StreamBIFrameInterval", .type = T::Integer, .value = "REG_STREAM_B_GOP", .min = "1",
     .max = "30", .inc = "1", .lock = "REG_STREAM_CONTROL_LOCK", .visibility = "Beginner",
     .tip = "Frames from one key frame to the next."},
    {.name = "StreamCURL", .type = T::String, .value = "REG_STREAM_C_URL", .access = "RO",
     .visibility = "Beginner", .tip = "RTSP address of the stream."},
    {.name = "StreamCEncodeMode", .type = T::Enumeration, .value = "REG_STREAM_C_ENCODE_MODE", .access = "RO",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = "H264:1", .visibility = "Beginner",
     .tip = "Encoding of the stream."},
    {.name = "StreamCResolution", .type = T::Enumeration, .value = "REG_STREAM_C_RESOLUTION",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = "640x360:6,320x240:7", .visibility = "Beginner",
     .tip = "Image size of the stream."},
    {.name = "StreamCFrameRate", .type = T::Enumeration, .value = "REG_STREAM_C_FRAME_RATE",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = kFrameRates, .visibility = "Beginner",
     .tip = "Frame rate of the stream."},
    {.name = "StreamCBitrateControl", .type = T::Enumeration, .value = "REG_STREAM_C_BITRATE_CONTROL",
     .lock = "REG_STREAM_CONTROL_LOCK", .selected = "StreamCVBRQuality,StreamCCBRTargetBitrate",
     .entries = "Off:0,VBR:1,CBR:2,CVBR:3", .visibility = "Expert", .tip = "Bit-rate control of the stream."},
    {.name = "StreamCVBRQuality", .type = T::Integer, .value = "REG_STREAM_C_VBR_QUALITY", .min = "10",
     .max = "51", .inc = "1", .lock = "SK_STREAM_C_VBR_QUALITY_LOCK", .visibility = "Beginner",
     .tip = "Quality of the variable bit rate."},
    {.name = "StreamCCBRTargetBitrate", .type = T::Enumeration, .value = "REG_STREAM_C_CBR_TARGET_BITRATE",
     .lock = "SK_STREAM_C_BITRATE_LOCK", .entries = kH264Bitrates, .visibility = "Beginner",
     .tip = "Target of the constant bit rate."},
    {.name = "StreamCIFrameInterval", .type = T::Integer, .value = "REG_STREAM_C_GOP", .min = "1",
     .max = "30", .inc = "1", .lock = "REG_STREAM_CONTROL_LOCK", .visibility = "Beginner",
     .tip = "Frames from one key frame to the next."},
    {.name = "TCPStreamMode", .type = T::Enumeration, .value = "REG_TCP_STREAM_MODE",
     .lock = "REG_STREAM_CONTROL_LOCK", .entries = "Off:0,On:1", .visibility = "Beginner",
     .tip = "Delivers frames over TCP instead of UDP."},
});

// The upper limits of the metering area come from registers, so the client asks the camera for
// them and no image size is fixed here. ALCPFactor goes through a converter with factor 100: its
// range 0 to 1 in steps of 0.01 becomes 0 to 100 in the register.
constexpr auto kAutoLuminanceControl = std::to_array<Feature>({
    {.name = "ALCTarget", .type = T::Integer, .value = "REG_ALC_TARGET", .min = "2", .max = "255",
     .streamable = true, .visibility = "Beginner",
     .tip = "Brightness the automatic luminance control aims at."},
    {.name = "ALCPFactor", .type = T::Float, .value = "CVT_REG_ALC_P_FACTOR", .min = "0", .max = "1",
     .inc = "0.01", .streamable = true, .visibility = "Guru",
     .tip = "Proportional factor of the automatic luminance control."},
    {.name = "ALCAreaStartX", .type = T::Integer, .value = "REG_ALC_AREA_START_X", .min = "0",
     .max = "REG_ALC_AREA_START_X_MAX", .access = "RW", .visibility = "Beginner",
     .tip = "Left edge of the metering area."},
    {.name = "ALCAreaStartY", .type = T::Integer, .value = "REG_ALC_AREA_START_Y", .min = "0",
     .max = "REG_ALC_AREA_START_Y_MAX", .access = "RW", .visibility = "Beginner",
     .tip = "Top edge of the metering area."},
    {.name = "ALCAreaWidth", .type = T::Integer, .value = "REG_ALC_AREA_WIDTH", .min = "30",
     .max = "REG_ALC_AREA_WIDTH_MAX", .access = "RW", .visibility = "Beginner",
     .tip = "Width of the metering area."},
    {.name = "ALCAreaHeight", .type = T::Integer, .value = "REG_ALC_AREA_HEIGHT", .min = "30",
     .max = "REG_ALC_AREA_HEIGHT_MAX", .access = "RW", .visibility = "Beginner",
     .tip = "Height of the metering area."},
});

// The two ends of the automatic exposure range limit each other: the upper limit of AECRangeMin is
// the register of AECRangeMax, and the reverse. With a range of 100 to 5000 us, the minimum can be
// raised to 5000 and no further until the maximum is raised. ExposureTime is open while automatic
// exposure is off, the range while it is on. The trigger modes skip the value 2, so they cannot be
// numbered by position.
constexpr auto kAcquisitionControl = std::to_array<Feature>({
    {.name = "ExposureTime", .type = T::Integer, .value = "REG_EXPOSURE_TIME", .min = "REG_EXPOSURE_TIME_MIN",
     .max = "REG_EXPOSURE_TIME_MAX", .unit = "us", .representation = "Logarithmic",
     .lock = "REG_AUTO_EXPOSURE_EN", .streamable = true, .tip = "Exposure time in microseconds."},
    {.name = "ExposureAuto", .type = T::Enumeration, .value = "REG_AUTO_EXPOSURE_EN",
     .selected = "AECRangeMin,AECRangeMax", .entries = kOffContinuous, .tip = "Automatic exposure control."},
    {.name = "AECRangeMin", .type = T::Integer, .value = "REG_AEC_RANGE_MIN", .min = "REG_EXPOSURE_TIME_MIN",
     .max = "REG_AEC_RANGE_MAX", .unit = "us", .lock = "AutoExposureSelector",
     .tip = "Shortest exposure the automatic control may choose."},
    {.name = "AECRangeMax", .type = T::Integer, .value = "REG_AEC_RANGE_MAX", .min = "REG_AEC_RANGE_MIN",
     .max = "REG_EXPOSURE_TIME_MAX", .unit = "us", .lock = "AutoExposureSelector",
     .tip = "Longest exposure the automatic control may choose."},
    {.name = "InputTriggerCount", .type = T::Integer, .value = "REG_TRIGGER_COUNT", .visibility = "Beginner",
     .tip = "Number of trigger signals received."},
    {.name = "MultishotFrameCount", .type = T::Integer, .value = "REG_IMAGE_COUNT_PER_TRIGGER", .min = "1",
     .max = "30", .inc = "1", .visibility = "Beginner", .tip = "Images taken per trigger."},
    {.name = "TriggerMode", .type = T::Enumeration, .value = "REG_TRIGGER_MODE", .streamable = true,
     .entries = "Off:0,On:1,Pseudo:3", .tip = "Trigger mode."},
    {.name = "TriggerSource", .type = T::Enumeration, .value = "REG_TRIGGER_SOURCE", .streamable = true,
     .entries = "HW:0,SW:1,Both:2", .tip = "Source of the trigger."},
    {.name = "TriggerActivation", .type = T::Enumeration, .value = "REG_TRIGGER_ACTIVATION",
     .streamable = true, .entries = "RisingEdge:0,FallingEdge:1",
     .tip = "Edge of the trigger signal that starts an exposure."},
    {.name = "TriggerSoftware", .type = T::Command, .value = "REG_TRIGGER_SOFTWARE", .commandValue = "1",
     .tip = "Issues a software trigger."},
    {.name = "TriggerDebounceActive", .type = T::Integer, .value = "REG_TRIGGER_DEBOUNCE_ACTIVE", .min = "0",
     .max = "1000", .unit = "ms", .access = "RW", .visibility = "Beginner",
     .tip = "Debounce time of the active trigger level."},
    {.name = "TriggerDebounceInactive", .type = T::Integer, .value = "REG_TRIGGER_DEBOUNCE_INACTIVE",
     .min = "0", .max = "5000", .unit = "ms", .access = "RW", .visibility = "Beginner",
     .tip = "Debounce time of the inactive trigger level."},
    {.name = "BracketMode", .type = T::Boolean, .value = "REG_BRACKET_MODE_EN", .visibility = "Beginner",
     .tip = "Takes a series of images with different exposures."},
    {.name = "BracketCount", .type = T::Integer, .value = "REG_BRACKET_COUNT", .visibility = "Beginner",
     .tip = "Number of bracket steps."},
    {.name = "Bracket1ExposureTime", .type = T::Integer, .value = "REG_BRACKET1_EXPOSURE_TIME",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .representation = "Logarithmic", .tip = "Exposure time of the bracket step."},
    {.name = "Bracket1Gain", .type = T::Float, .value = "CVT_REG_BRACKET1_GAIN", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB", .tip = "Gain of the bracket step."},
    {.name = "Bracket2ExposureTime", .type = T::Integer, .value = "REG_BRACKET2_EXPOSURE_TIME",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .representation = "Logarithmic", .tip = "Exposure time of the bracket step."},
    {.name = "Bracket2Gain", .type = T::Float, .value = "CVT_REG_BRACKET2_GAIN", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB", .tip = "Gain of the bracket step."},
    {.name = "Bracket3ExposureTime", .type = T::Integer, .value = "REG_BRACKET3_EXPOSURE_TIME",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .representation = "Logarithmic", .tip = "Exposure time of the bracket step."},
    {.name = "Bracket3Gain", .type = T::Float, .value = "CVT_REG_BRACKET3_GAIN", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB", .tip = "Gain of the bracket step."},
    {.name = "Bracket4ExposureTime", .type = T::Integer, .value = "REG_BRACKET4_EXPOSURE_TIME",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .representation = "Logarithmic", .tip = "Exposure time of the bracket step."},
    {.name = "Bracket4Gain", .type = T::Float, .value = "CVT_REG_BRACKET4_GAIN", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB", .tip = "Gain of the bracket step."},
});

// The gamma values are the factor times 100, so 0.45 is 45 and Off is 100, a factor of 1. Gain and
// its range work as exposure does: manual gain is open with the automatic off, the range with it
// on, and the two range ends bound each other. Gains are floats in dB and pass through converters,
// limits included, so that value and limits are in the same unit.
constexpr auto kAnalogControl = std::to_array<Feature>({
    {.name = "Gamma", .type = T::Enumeration, .value = "REG_GAMMA", .access = "RW",
     .entries = "Off:100,0.45:45,0.5:50,0.55:55,0.6:60,0.65:65,0.7:70,0.75:75", .visibility = "Beginner",
     .tip = "Gamma correction."},
    {.name = "Gain", .type = T::Float, .value = "CVT_REG_GAIN_DB", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB", .lock = "REG_GAIN_AUTO",
     .tip = "Total gain in dB."},
    {.name = "GainAuto", .type = T::Enumeration, .value = "REG_GAIN_AUTO", .access = "RW",
     .selected = "AGCRangeMin,AGCRangeMax", .entries = kOffContinuous, .visibility = "Beginner",
     .tip = "Automatic gain control."},
    {.name = "AGCRangeMin", .type = T::Float, .value = "CVT_REG_AGC_RANGE_MIN", .min = "CVT_REG_GAIN_MIN_DB",
     .max = "CVT_REG_AGC_RANGE_MAX", .inc = "0.1", .unit = "dB", .lock = "AutoGainSelector",
     .tip = "Lowest gain the automatic control may choose."},
    {.name = "AGCRangeMax", .type = T::Float, .value = "CVT_REG_AGC_RANGE_MAX",
     .min = "CVT_REG_AGC_RANGE_MIN", .max = "CVT_REG_GAIN_MAX_DB", .inc = "0.1", .unit = "dB",
     .lock = "AutoGainSelector", .tip = "Highest gain the automatic control may choose."},
    {.name = "AutoWhiteBalanceMode", .type = T::Enumeration, .value = "REG_AUTO_WHITE_BALANCE_MODE",
     .access = "RW",
     .selected = "AutoWhiteBalanceGainR,AutoWhiteBalanceGainG,AutoWhiteBalanceGainB,ColorTemp,ManualWhiteBalanceGainR,ManualWhiteBalanceGainB",
     .entries = "AUTO:0,AUTOext:1,PRESET:2,MANUAL:3", .visibility = "Beginner", .tip = "White balance mode."},
    {.name = "AutoWhiteBalanceGainR", .type = T::Integer, .value = "REG_AUTO_WHITE_BALANCE_GAIN_RED",
     .min = "0", .max = "40", .visibility = "Beginner", .tip = "Red gain of the automatic white balance."},
    {.name = "AutoWhiteBalanceGainG", .type = T::Integer, .value = "REG_AUTO_WHITE_BALANCE_GAIN_GREEN",
     .min = "0", .max = "40", .visibility = "Beginner", .tip = "Green gain of the automatic white balance."},
    {.name = "AutoWhiteBalanceGainB", .type = T::Integer, .value = "REG_AUTO_WHITE_BALANCE_GAIN_BLUE",
     .min = "0", .max = "40", .visibility = "Beginner", .tip = "Blue gain of the automatic white balance."},
    {.name = "ColorTemp", .type = T::Enumeration, .value = "REG_COLOR_TEMP", .lock = "SK_BS_WB_MANUAL_LOCK",
     .entries = "3000K:0,5000K:1,7000K:2", .visibility = "Beginner",
     .tip = "Colour temperature of the preset white balance."},
    {.name = "ManualWhiteBalanceGainR", .type = T::Integer, .value = "REG_GAIN_RED", .min = "0", .max = "20",
     .lock = "SK_BS_WB_MANUAL_LOCK", .visibility = "Beginner",
     .tip = "Red gain of the manual white balance."},
    {.name = "ManualWhiteBalanceGainB", .type = T::Integer, .value = "REG_GAIN_BLUE", .min = "0", .max = "20",
     .lock = "SK_BS_WB_MANUAL_LOCK", .visibility = "Beginner",
     .tip = "Blue gain of the manual white balance."},
    {.name = "ColorSuppressionThreshold", .type = T::Integer, .value = "REG_COLOR_SUPPRESSION_THRESHOLD",
     .min = "0", .max = "255", .visibility = "Beginner", .tip = "Threshold of the colour suppression."},
});

// The haze settings are nested: DefogMode opens once Defog is on, and DefogLevel opens once the
// mode is MANUAL as well. Defog therefore selects both and DefogMode selects the level.
constexpr auto kImageProcessControl = std::to_array<Feature>({
    {.name = "Sharpness", .type = T::Integer, .value = "REG_SHARPNESS", .min = "0", .max = "10",
     .visibility = "Beginner", .tip = "Edge enhancement."},
    {.name = "ACE", .type = T::Enumeration, .value = "REG_ACE_MODE", .access = "RW",
     .entries = "OFF:0,LOW:1,MIDDLE:2,HIGH:3", .visibility = "Guru", .tip = "Adaptive contrast enhancement."},
    {.name = "Defog", .type = T::Boolean, .value = "REG_DEFOG_ENABLE", .selected = "DefogMode,DefogLevel",
     .visibility = "Guru", .tip = "Haze reduction."},
    {.name = "DefogMode", .type = T::Enumeration, .value = "REG_DEFOG_MODE", .access = "RW",
     .lock = "DEFOG_MODE_LOCK", .selected = "DefogLevel", .entries = "MANUAL:0,AUTO:1", .visibility = "Guru",
     .tip = "Mode of the haze reduction."},
    {.name = "DefogLevel", .type = T::Enumeration, .value = "REG_DEFOG_LEVEL", .lock = "DEFOG_LEVEL_LOCK",
     .entries = "LOW:0,MIDDLE:1,HIGH:2", .visibility = "Beginner",
     .tip = "Strength of the manual haze reduction."},
});

// Setting FlashMode to Auto opens the four AutoFlash features and, through the opposite formula,
// locks MonochromeMode and FilterSwitcher in other categories. FlashDelay covers the signed 16-bit
// range; its negative limit is recognised as a number by the leading minus sign.
constexpr auto kDigitalIOControl = std::to_array<Feature>({
    {.name = "FlashMode", .type = T::Enumeration, .value = "REG_FLASH_MODE",
     .selected = "AutoFlashDayExposure,AutoFlashNightExposure,AutoFlashFilterSwitch,AutoFlashColorMode",
     .entries = "Off:0,On:1,Auto:2", .visibility = "Beginner", .tip = "Flash output mode."},
    {.name = "AutoFlashDayExposure", .type = T::Integer, .value = "REG_AUTO_FLASH_DAY_EXPOSURE",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .lock = "AutoFlashControlSelector", .tip = "Exposure below which the automatic flash switches to day."},
    {.name = "AutoFlashNightExposure", .type = T::Integer, .value = "REG_AUTO_FLASH_NIGHT_EXPOSURE",
     .min = "REG_EXPOSURE_TIME_MIN", .max = "REG_EXPOSURE_TIME_MAX", .unit = "us",
     .lock = "AutoFlashControlSelector",
     .tip = "Exposure above which the automatic flash switches to night."},
    {.name = "AutoFlashFilterSwitch", .type = T::Boolean, .value = "REG_AUTO_FLASH_FILTER_SWITCH",
     .lock = "AutoFlashControlSelector", .tip = "Switches the filter with the automatic flash."},
    {.name = "AutoFlashColorMode", .type = T::Boolean, .value = "REG_AUTO_FLASH_COLOR_MODE",
     .lock = "AutoFlashControlSelector", .tip = "Switches the colour mode with the automatic flash."},
    {.name = "Out1Source", .type = T::Enumeration, .value = "REG_OUT1_SOURCE", .entries = "Flash:0,GPIO:1",
     .visibility = "Beginner", .tip = "Source of output 1."},
    {.name = "Out2Source", .type = T::Enumeration, .value = "REG_OUT2_SOURCE", .entries = "Flash:0,GPIO:1",
     .visibility = "Beginner", .tip = "Source of output 2."},
    {.name = "FlashPolarity", .type = T::Enumeration, .value = "REG_FLASH_POLARITY",
     .entries = "ActiveLow:0,ActiveHigh:1", .visibility = "Beginner",
     .tip = "Active level of the flash output."},
    {.name = "FlashDelay", .type = T::Integer, .value = "REG_FLASH_DELAY", .min = "-32768", .max = "32767",
     .unit = "us", .visibility = "Beginner", .tip = "Delay of the flash output."},
    {.name = "GPIOOutputMode", .type = T::Enumeration, .value = "REG_GPIO_OUTPUT_MODE",
     .entries = "Low:0,High:1", .visibility = "Beginner", .tip = "Level of the general-purpose output."},
});

// Holds the features of two kinds of motor lens side by side. Zoom, Focus, Iris and LensReadjust
// use positions whose limits come from registers. ZoomValue and FocusValue are steps from -300 to
// 300 that take effect through SetZoom and SetFocus, so the step has to be written before the
// command. ForLens keeps at most one of the two groups, and lists their names literally.
constexpr auto kOpticsControl = std::to_array<Feature>({
    {.name = "FilterSwitcher", .type = T::Enumeration, .value = "REG_FILTER_SWITCH",
     .lock = "AutoFlashSelector", .entries = "BareGlass:0,IRCutFilter:1", .visibility = "Beginner",
     .tip = "Filter in front of the sensor."},
    {.name = "Zoom", .type = T::Integer, .value = "REG_ZOOM", .min = "REG_ZOOM_MIN", .max = "REG_ZOOM_MAX",
     .visibility = "Beginner", .tip = "Zoom position."},
    {.name = "Focus", .type = T::Integer, .value = "REG_FOCUS", .min = "REG_FOCUS_MIN",
     .max = "REG_FOCUS_MAX", .visibility = "Beginner", .tip = "Focus position."},
    {.name = "Iris", .type = T::Integer, .value = "REG_IRIS", .min = "REG_IRIS_MIN", .max = "REG_IRIS_MAX",
     .visibility = "Beginner", .tip = "Iris position."},
    {.name = "LensReadjust", .type = T::Command, .value = "REG_LENS_READJUST", .commandValue = "1",
     .visibility = "Beginner", .tip = "Recalibrates the lens."},
    {.name = "ZoomValue", .type = T::Integer, .value = "REG_ZOOM_VALUE", .min = "-300", .max = "300",
     .visibility = "Beginner", .tip = "Zoom step of the next zoom move."},
    {.name = "SetZoom", .type = T::Command, .value = "REG_SET_ZOOM", .commandValue = "1",
     .visibility = "Beginner", .tip = "Moves the zoom by the zoom step."},
    {.name = "FocusValue", .type = T::Integer, .value = "REG_FOCUS_VALUE", .min = "-300", .max = "300",
     .visibility = "Beginner", .tip = "Focus step of the next focus move."},
    {.name = "SetFocus", .type = T::Command, .value = "REG_SET_FOCUS", .commandValue = "1",
     .visibility = "Beginner", .tip = "Moves the focus by the focus step."},
    {.name = "MotorIris", .type = T::Enumeration, .value = "REG_MOTOR_IRIS", .entries = kIrisSteps,
     .visibility = "Beginner", .tip = "Opening of the motor iris."},
});

// Everything but the mode itself is locked unless OSDMode is Custom (5). The largest column and
// row come from registers that depend on mode and text size, so the size is best set before the
// position. Position and text are offered write-only, so a client cannot read back what it set.
constexpr auto kOSDControl = std::to_array<Feature>({
    {.name = "OSDMode", .type = T::Enumeration, .value = "REG_OSD_MODE",
     .selected = "OSDSize,OSDLanguage,OSDColorR,OSDColorG,OSDColorB,OSDPosX,OSDPosY,OSDText,OSDTextClear",
     .entries = "Off:0,FrameCount:1,DateTime:2,JPEG:3,H264:4,Custom:5", .visibility = "Guru",
     .tip = "Content of the on-screen display."},
    {.name = "OSDLanguage", .type = T::Enumeration, .value = "REG_OSD_LANGUAGE", .lock = "OSD_CONTROL_LOCK",
     .entries = "English:0,Korean:1", .visibility = "Beginner", .tip = "Language of the on-screen display."},
    {.name = "OSDColorR", .type = T::Integer, .value = "REG_OSD_COLOR_RED", .min = "0", .max = "255",
     .lock = "OSD_CONTROL_LOCK", .visibility = "Beginner", .tip = "Red part of the on-screen text colour."},
    {.name = "OSDColorG", .type = T::Integer, .value = "REG_OSD_COLOR_GREEN", .min = "0", .max = "255",
     .lock = "OSD_CONTROL_LOCK", .visibility = "Beginner", .tip = "Green part of the on-screen text colour."},
    {.name = "OSDColorB", .type = T::Integer, .value = "REG_OSD_COLOR_BLUE", .min = "0", .max = "255",
     .lock = "OSD_CONTROL_LOCK", .visibility = "Beginner", .tip = "Blue part of the on-screen text colour."},
    {.name = "OSDSize", .type = T::Integer, .value = "REG_OSD_SIZE", .min = "1", .max = "15", .access = "RW",
     .lock = "OSD_CONTROL_LOCK", .visibility = "Guru", .tip = "Size of the on-screen text."},
    {.name = "OSDPosX", .type = T::Integer, .value = "REG_OSD_POS_X", .min = "0", .max = "REG_OSD_POS_X_MAX",
     .access = "WO", .lock = "OSD_CONTROL_LOCK", .visibility = "Guru",
     .tip = "Column of the on-screen text."},
    {.name = "OSDPosY", .type = T::Integer, .value = "REG_OSD_POS_Y", .min = "0", .max = "REG_OSD_POS_Y_MAX",
     .access = "WO", .lock = "OSD_CONTROL_LOCK", .visibility = "Guru", .tip = "Row of the on-screen text."},
    {.name = "OSDText", .type = T::String, .value = "REG_OSD_TEXT", .access = "WO",
     .lock = "OSD_CONTROL_LOCK", .visibility = "Guru", .tip = "Custom on-screen text."},
    {.name = "OSDTextClear", .type = T::Command, .value = "REG_OSD_CLEAR", .lock = "OSD_CONTROL_LOCK",
     .commandValue = "1", .visibility = "Guru", .tip = "Clears the custom on-screen text."},
});

// The current address and the address to configure use separate registers: the first three
// features are read-only, the Static ones write-only. Writing a static value is one step and
// IPConfig is the command that applies the configuration, so it comes last.
constexpr auto kTransportLayerControl = std::to_array<Feature>({
    {.name = "IPAddress", .type = T::String, .value = "REG_IP_ADDRESS", .access = "RO",
     .visibility = "Beginner", .tip = "Current IP address of the camera."},
    {.name = "SubnetMask", .type = T::String, .value = "REG_SUBNET_MASK", .access = "RO",
     .visibility = "Beginner", .tip = "Current subnet mask of the camera."},
    {.name = "DefaultGateway", .type = T::String, .value = "REG_DEFAULT_GATEWAY", .access = "RO",
     .visibility = "Beginner", .tip = "Current default gateway of the camera."},
    {.name = "DHCPEnable", .type = T::Boolean, .value = "REG_DHCP_ENABLE", .access = "RW",
     .visibility = "Beginner", .tip = "Obtains the address by DHCP."},
    {.name = "StaticIPAddress", .type = T::String, .value = "REG_STATIC_IP_ADDRESS", .access = "WO",
     .visibility = "Beginner", .tip = "Static IP address to configure."},
    {.name = "StaticSubnetMask", .type = T::String, .value = "REG_STATIC_SUBNET_MASK", .access = "WO",
     .visibility = "Beginner", .tip = "Static subnet mask to configure."},
    {.name = "StaticDefaultGateway", .type = T::String, .value = "REG_STATIC_DEFAULT_GATEWAY", .access = "WO",
     .visibility = "Beginner", .tip = "Static default gateway to configure."},
    {.name = "IPConfig", .type = T::Command, .value = "REG_SET_IP_CONFIG", .access = "WO",
     .commandValue = "1", .visibility = "Beginner", .tip = "Applies the network configuration."},
});

// Each command has its own register and writes 1 to it, so the register and not the number tells
// saving from restoring.
constexpr auto kUserSetControl = std::to_array<Feature>({
    {.name = "UserSetSave", .type = T::Command, .value = "REG_USER_SET_SAVE", .access = "WO",
     .commandValue = "1", .tip = "Saves the current settings in the camera."},
    {.name = "UserSetDefault", .type = T::Command, .value = "REG_USER_SET_DEFAULT", .access = "WO",
     .commandValue = "1", .tip = "Restores the factory settings."},
});

// Registers of the sensor and the image processor are reached indirectly. To read, set the
// address, run the read command, then fetch the value; to write, set address and value, then run
// the write command. SensorResetCount is a plain counter that ForLens drops unless the sensor type
// is 1.
constexpr auto kZembrakDebugControl = std::to_array<Feature>({
    {.name = "SensorRegisterAddress", .type = T::Integer, .value = "REG_SENSOR_REGISTER_ADDRESS",
     .representation = "HexNumber", .access = "RW", .visibility = "Guru",
     .tip = "Address of the sensor register to access."},
    {.name = "SensorRegisterValue", .type = T::Integer, .value = "REG_SENSOR_REGISTER_VALUE",
     .representation = "HexNumber", .access = "RW", .visibility = "Guru",
     .tip = "Value of the sensor register."},
    {.name = "SensorRegisterRead", .type = T::Command, .value = "REG_SENSOR_REGISTER_READ", .access = "WO",
     .commandValue = "1", .visibility = "Guru", .tip = "Reads the sensor register."},
    {.name = "SensorRegisterWrite", .type = T::Command, .value = "REG_SENSOR_REGISTER_WRITE", .access = "WO",
     .commandValue = "1", .visibility = "Guru", .tip = "Writes the sensor register."},
    {.name = "IspRegisterAddress", .type = T::Integer, .value = "REG_ISP_REGISTER_ADDRESS",
     .representation = "HexNumber", .access = "RW", .visibility = "Guru",
     .tip = "Address of the image processor register to access."},
    {.name = "IspRegisterValue", .type = T::Integer, .value = "REG_ISP_REGISTER_VALUE",
     .representation = "HexNumber", .access = "RW", .visibility = "Guru",
     .tip = "Value of the image processor register."},
    {.name = "IspRegisterRead", .type = T::Command, .value = "REG_ISP_REGISTER_READ", .access = "WO",
     .commandValue = "1", .visibility = "Guru", .tip = "Reads the image processor register."},
    {.name = "IspRegisterWrite", .type = T::Command, .value = "REG_ISP_REGISTER_WRITE", .access = "WO",
     .commandValue = "1", .visibility = "Guru", .tip = "Writes the image processor register."},
    {.name = "SensorResetCount", .type = T::Integer, .value = "REG_SENSOR_RESET_COUNT", .access = "RO",
     .visibility = "Guru", .tip = "Number of sensor restarts."},
});
// clang-format on

struct Category {
    // Used both as the node name and as the entry under Root, which is how a client finds the
    // category.
    std::string_view name;
    // Views one of the constant arrays above without copying it; these have static storage, so the
    // view stays valid.
    std::span<const Feature> features;
};

// The order here is the order in the feature tree. The number of rows is deduced, so a new
// category needs just its table and one row; a table without a row is not written.
constexpr std::array kCategories = {
    Category{"DeviceControl", kDeviceControl},
    Category{"ImageFormatControl", kImageFormatControl},
    Category{"StreamControl", kStreamControl},
    Category{"AutoLuminanceControl", kAutoLuminanceControl},
    Category{"AcquisitionControl", kAcquisitionControl},
    Category{"AnalogControl", kAnalogControl},
    Category{"ImageProcessControl", kImageProcessControl},
    Category{"DigitalIOControl", kDigitalIOControl},
    Category{"OpticsControl", kOpticsControl},
    Category{"OSDControl", kOSDControl},
    Category{"TransportLayerControl", kTransportLayerControl},
    Category{"UserSetControl", kUserSetControl},
    Category{"ZembrakDebugControl", kZembrakDebugControl},
};

// Returns the lock formulas. Their names are what the features put in `lock`, and the nodes they
// read are registers. The views point at string literals, so they outlive this call.
std::vector<SwissKnife> SwissKnives() {
    // Stream A: the quality is locked in mode 2 (CBR). In mode 1 (VBR) this formula and the
    // bit-rate formula both give 0, so both settings are open.
    constexpr std::string_view vbrA = "(BITRATE_CONTROL = 2) ? 1 : 0";
    // Streams B and C also have mode 3 (CVBR), which works towards a target rate, so the quality
    // is locked there too.
    constexpr std::string_view vbrBC = "((BITRATE_CONTROL = 2) || (BITRATE_CONTROL = 3)) ? 1 : 0";
    // Locks the target bit rate in mode 0 (Off); the other modes leave it open.
    constexpr std::string_view cbr = "(BITRATE_CONTROL = 0) ? 1 : 0";
    // Some formulas come as opposites on one register: flash mode 2 gives AutoFlashSelector 1 and
    // AutoFlashControlSelector 0, flash mode 1 gives 0 and 1. DEFOG_LEVEL_LOCK reads two
    // registers: enable 1 with mode 0 gives 0 (open), enable 1 with mode 1 gives 1, and enable 0
    // gives 1 whatever the mode.
    return {
        {"SK_STREAM_A_VBR_QUALITY_LOCK", vbrA, {{"BITRATE_CONTROL", "REG_STREAM_A_BITRATE_CONTROL"}}},
        {"SK_STREAM_A_BITRATE_LOCK", cbr, {{"BITRATE_CONTROL", "REG_STREAM_A_BITRATE_CONTROL"}}},
        {"SK_STREAM_B_VBR_QUALITY_LOCK", vbrBC, {{"BITRATE_CONTROL", "REG_STREAM_B_BITRATE_CONTROL"}}},
        {"SK_STREAM_B_BITRATE_LOCK", cbr, {{"BITRATE_CONTROL", "REG_STREAM_B_BITRATE_CONTROL"}}},
        {"SK_STREAM_C_VBR_QUALITY_LOCK", vbrBC, {{"BITRATE_CONTROL", "REG_STREAM_C_BITRATE_CONTROL"}}},
        {"SK_STREAM_C_BITRATE_LOCK", cbr, {{"BITRATE_CONTROL", "REG_STREAM_C_BITRATE_CONTROL"}}},
        {"AutoExposureSelector", "(AEC_ENABLE) ? 0 : 1", {{"AEC_ENABLE", "REG_AUTO_EXPOSURE_EN"}}},
        {"AutoGainSelector", "(AGC_ENABLE) ? 0 : 1", {{"AGC_ENABLE", "REG_GAIN_AUTO"}}},
        {"AutoFlashSelector", "(FLASH_MODE = 2) ? 1 : 0", {{"FLASH_MODE", "REG_FLASH_MODE"}}},
        {"AutoFlashControlSelector", "(FLASH_MODE = 2) ? 0 : 1", {{"FLASH_MODE", "REG_FLASH_MODE"}}},
        {"OSD_CONTROL_LOCK", "(OSD_MODE = 5) ? 0 : 1", {{"OSD_MODE", "REG_OSD_MODE"}}},
        {"SK_BS_WB_MANUAL_LOCK", "(AWB_MODE = 3) ? 0 : 1", {{"AWB_MODE", "REG_AUTO_WHITE_BALANCE_MODE"}}},
        {"DEFOG_MODE_LOCK", "(DEFOG_ENABLE) ? 0 : 1", {{"DEFOG_ENABLE", "REG_DEFOG_ENABLE"}}},
        {"DEFOG_LEVEL_LOCK",
         "(DEFOG_ENABLE = 0) ? 1 : ((DEFOG_MODE = 1) ? 1 : 0)",
         {{"DEFOG_ENABLE", "REG_DEFOG_ENABLE"}, {"DEFOG_MODE", "REG_DEFOG_MODE"}}},
    };
}

// Returns the nodes that let float features work on integer registers. The limits of a feature
// need converters of their own, or a gain in dB would be compared with a limit ten times too
// large.
std::vector<Converter> Converters() {
    // The gain registers count tenths of a dB: a user value of 12.5 is written as 125, and 125 is
    // read back as 12.5. This fits the increment of 0.1 the gain features give.
    constexpr std::string_view to10 = "FROM * 10";
    constexpr std::string_view from10 = "TO / 10";
    // The luminance factor counts hundredths, so 0.25 is stored as 25.
    return {
        {"CVT_REG_ALC_P_FACTOR", "FROM * 100", "TO / 100", "REG_ALC_P_FACTOR"},
        {"CVT_REG_GAIN_DB", to10, from10, "REG_GAIN"},
        {"CVT_REG_GAIN_MIN_DB", to10, from10, "REG_GAIN_MIN"},
        {"CVT_REG_GAIN_MAX_DB", to10, from10, "REG_GAIN_MAX"},
        {"CVT_REG_AGC_RANGE_MIN", to10, from10, "REG_AGC_RANGE_MIN"},
        {"CVT_REG_AGC_RANGE_MAX", to10, from10, "REG_AGC_RANGE_MAX"},
        {"CVT_REG_BRACKET1_GAIN", to10, from10, "REG_BRACKET1_GAIN"},
        {"CVT_REG_BRACKET2_GAIN", to10, from10, "REG_BRACKET2_GAIN"},
        {"CVT_REG_BRACKET3_GAIN", to10, from10, "REG_BRACKET3_GAIN"},
        {"CVT_REG_BRACKET4_GAIN", to10, from10, "REG_BRACKET4_GAIN"},
        {"CVT_CAM_REG_GAIN", "FROM * 100", "TO / 100", "REG_GAIN"},
    };
}

// Names the registers whose change makes a cached copy of `name` stale. WriteRegister turns each
// into a pInvalidator element, upon which the client reads the register anew instead of using its
// cache. A register with no known dependency yields an empty list.
std::vector<std::string_view> Invalidators(std::string_view name) {
    // True for a proper ending only: a name equal to the part itself does not count. The length
    // test also keeps the subtraction from wrapping around.
    const auto endsWith = [&](std::string_view part) {
        return name.size() > part.size() && name.substr(name.size() - part.size()) == part;
    };
    // Catches the settings of all streams by pattern, so they need no rows in the map.
    // REG_STREAM_B_RESOLUTION matches, while REG_STREAM_B_GOP and REG_STREAM_B_VBR_QUALITY do not.
    // rfind with position 0 looks at the start of the name alone.
    if (name.rfind("REG_STREAM_", 0) == 0 &&
        (endsWith("_ENCODE_MODE") || endsWith("_RESOLUTION") || endsWith("_FRAME_RATE") ||
         endsWith("_BITRATE_CONTROL") || endsWith("_CBR_TARGET_BITRATE"))) {
        // Starting or stopping the acquisition is treated as a moment at which these settings may
        // have changed.
        return {"REG_ACQUISITION_START", "REG_ACQUISITION_STOP"};
    }
    // Built on the first call that gets this far and kept afterwards. Keys are whole register
    // names. The text limits show why a row can hold several names: REG_OSD_POS_X_MAX has to be
    // read again after a change of the mode or of the size.
    static const std::map<std::string_view, std::vector<std::string_view>> kInvalidators = {
        {"REG_AEC_RANGE_MIN", {"REG_AUTO_EXPOSURE_EN"}},
        {"REG_AEC_RANGE_MAX", {"REG_AUTO_EXPOSURE_EN"}},
        {"REG_EXPOSURE_TIME", {"REG_AUTO_EXPOSURE_EN"}},
        {"REG_AGC_RANGE_MIN", {"REG_GAIN_AUTO"}},
        {"REG_AGC_RANGE_MAX", {"REG_GAIN_AUTO"}},
        {"REG_ALC_AREA_WIDTH", {"REG_ALC_AREA_START_X"}},
        {"REG_ALC_AREA_HEIGHT", {"REG_ALC_AREA_START_Y"}},
        {"REG_COLOR_TEMP", {"REG_AUTO_WHITE_BALANCE_MODE"}},
        {"REG_FILTER_SWITCH", {"REG_AUTO_FLASH_EN"}},
        {"REG_OSD_POS_X", {"REG_OSD_MODE"}},
        {"REG_OSD_POS_Y", {"REG_OSD_MODE"}},
        {"REG_OSD_SIZE", {"REG_OSD_MODE"}},
        {"REG_OSD_POS_X_MAX", {"REG_OSD_MODE", "REG_OSD_SIZE"}},
        {"REG_OSD_POS_Y_MAX", {"REG_OSD_MODE", "REG_OSD_SIZE"}},
    };
    const auto it = kInvalidators.find(name);
    return it != kInvalidators.end() ? it->second : std::vector<std::string_view>{};
}

// Gives the text for the Sign element. NoSign yields an empty view, which Writer::Element drops,
// so such a register gets no Sign element.
std::string_view SignText(ZBKRegisterSign sign) {
    // Has no default branch, so that a compiler can warn when the enumeration gains a value not
    // handled here.
    switch (sign) {
        case ZBKRegisterSign::Signed:
            return "Signed";
        case ZBKRegisterSign::Unsigned:
            return "Unsigned";
        case ZBKRegisterSign::NoSign:
            break;
    }
    return {};
}

// Replaces the four characters that would break element text or a double-quoted attribute. The
// apostrophe stays as it is, because names are written inside double quotes. Apply it once per
// text: a second pass would turn "&lt;" into "&amp;lt;".
std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// "ALCAreaStartX" -> "ALC Area Start X".
std::string DisplayName(std::string_view name) {
    std::string out;
    // A space goes before a capital that follows a small letter or a digit, or that ends a run of
    // capitals and starts a word. "OSDPosX" shows both: P follows D and precedes o, X follows s,
    // giving "OSD Pos X". "Bracket1Gain" becomes "Bracket1 Gain". In "StreamACBRTargetBitrate" the
    // stream letter stays with the run: "Stream ACBR Target Bitrate".
    for (size_t i = 0; i < name.size(); ++i) {
        // The character functions are undefined for negative values, which a plain char can have.
        const auto c = static_cast<unsigned char>(name[i]);
        // Skipping the first character avoids a leading space and makes the look back at i - 1
        // valid.
        if (i > 0 && std::isupper(c) != 0) {
            const auto prev = static_cast<unsigned char>(name[i - 1]);
            const bool nextLower =
                i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1])) != 0;
            if (std::islower(prev) != 0 || std::isdigit(prev) != 0 ||
                (std::isupper(prev) != 0 && nextLower)) {
                out += ' ';
            }
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Collects the XML as one growing string. It does not track open tags: whoever calls Open has to
// call Close with the same tag, after the elements in between.
class Writer {
public:
    // Writes the text as it is, so markup goes through here and values inside it have to be
    // escaped by the caller.
    void Line(std::string_view text) {
        out_ += text;
        out_ += '\n';
    }
    // Starts a node with its Name attribute, the key by which other nodes refer to it.
    void Open(std::string_view tag, std::string_view name) {
        out_ += "<" + std::string(tag) + " Name=\"" + Escape(name) + "\">\n";
    }
    void Close(std::string_view tag) { out_ += "</" + std::string(tag) + ">\n\n"; }
    // Writes one child element, or nothing when the value is empty. That is what makes the
    // optional fields of a Feature work without a test at each call. The tag is trusted as it
    // stands, the value is escaped. RemoveFeature searches for lines in this layout with the
    // default indent of four spaces, so a change here has to be made there as well.
    void Element(std::string_view tag, std::string_view value, std::string_view indent = "    ") {
        if (value.empty()) {
            return;
        }
        out_ += std::string(indent) + "<" + std::string(tag) + ">" + Escape(value) + "</" + std::string(tag) +
                ">\n";
    }
    // Hands out the buffer itself so that Build can move the text out at the end.
    std::string& Out() { return out_; }

private:
    std::string out_;
};

// Calls `fn` with each item of a comma-separated list.
template <typename Fn>
void ForEachItem(std::string_view list, Fn fn) {
    // "Off:0,On:1" gives "Off:0", then "On:1". An empty list makes no call, and a comma at the
    // very end adds no empty item, while two commas in a row do pass one.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // Without a further comma the position is npos, and substr then takes the whole remainder.
        fn(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
}

// Tells a number from a node name by the first character: "-300" and "0" are numbers,
// "REG_ZOOM_MAX" is a node. It relies on node names beginning with a letter. An empty value counts
// as no constant, which does no harm since Element writes nothing for it.
bool IsConstant(std::string_view value) {
    return !value.empty() && (value[0] == '-' || std::isdigit(static_cast<unsigned char>(value[0])) != 0);
}

// Writes one feature as a complete node. The GenApi schema lays down the order of child elements,
// so a new element has to go to its proper place and not simply to the end.
void WriteFeature(Writer& w, const Feature& f) {
    // Indexed by Type, in the order of its declaration.
    static constexpr std::array<std::string_view, 6> kTags = {"Integer",     "Float",  "Boolean",
                                                              "Enumeration", "String", "Command"};
    const std::string_view tag = kTags[static_cast<size_t>(f.type)];
    w.Open(tag, f.name);
    w.Element("ToolTip", f.tip);
    w.Element("Description", f.tip);
    w.Element("DisplayName", DisplayName(f.name));
    w.Element("Visibility", f.visibility);
    // Names the lock node; it has to be among the nodes Build writes, that is a formula or a
    // described register.
    w.Element("pIsLocked", f.lock);
    w.Element("ImposedAccessMode", f.access);
    // A command has no value to store, so the flag is ignored for it.
    if (f.type != Type::Command && f.streamable) {
        w.Element("Streamable", "Yes");
    }
    if (f.type == Type::Enumeration) {
        // Each "Name:Value" pair becomes a nested EnumEntry. "CBR:2" gives an entry named CBR,
        // shown as CBR, with the value 2.
        ForEachItem(f.entries, [&](std::string_view entry) {
            const size_t colon = entry.find(':');
            const std::string_view name = entry.substr(0, colon);
            // Line does not escape, so the name is escaped here; the two elements below do it
            // themselves.
            w.Line("    <EnumEntry Name=\"" + Escape(name) + "\">");
            w.Element("DisplayName", name, "        ");
            // Takes what follows the first colon. An entry without a colon would use its whole
            // text as the value too, since npos + 1 wraps to 0.
            w.Element("Value", entry.substr(colon + 1), "        ");
            w.Line("    </EnumEntry>");
        });
    }
    // Comes after the enumeration entries, and applies to commands as well, for which it names the
    // register to be written.
    w.Element("pValue", f.value);
    if (f.type == Type::Integer || f.type == Type::Float) {
        // A number goes into Min or Max, a node name into pMin or pMax, each side decided for
        // itself. ALCAreaStartX gets Min 0 together with pMax REG_ALC_AREA_START_X_MAX.
        w.Element(IsConstant(f.min) ? "Min" : "pMin", f.min);
        w.Element(IsConstant(f.max) ? "Max" : "pMax", f.max);
        w.Element("Inc", f.inc);
        w.Element("Unit", f.unit);
        w.Element("Representation", f.representation);
    }
    if (f.type == Type::Boolean) {
        // The lock formulas read the same registers and count on 1 for on and 0 for off, as with
        // DEFOG_ENABLE.
        w.Element("OnValue", "1");
        w.Element("OffValue", "0");
    }
    if (f.type == Type::Command) {
        w.Element("CommandValue", f.commandValue);
    }
    // One element per name, after the type-specific ones; a feature that selects nothing writes
    // none.
    ForEachItem(f.selected, [&](std::string_view s) { w.Element("pSelected", s); });
    w.Close(tag);
}

// Writes one row of the register table as a node that the features, formulas and converters refer
// to by r.name. Text registers become StringReg, the other kinds IntReg.
void WriteRegister(Writer& w, const ZBKRegister& r) {
    const bool text = r.kind == ZBKRegisterKind::String;
    const std::string_view tag = text ? "StringReg" : "IntReg";
    // Room for "0x", the eight hexadecimal digits of a 32-bit number and the final zero, 11
    // characters in all.
    std::array<char, 16> address{};
    std::snprintf(address.data(), address.size(), "0x%X", r.address);
    w.Open(tag, r.name);
    w.Element("Address", address.data());
    // Length in bytes: a text register spans 64, an integer register 4.
    w.Element("Length", text ? "64" : "4");
    // This is what the register itself allows; a feature on top of it may impose a narrower mode.
    w.Element("AccessMode", r.writable ? "RW" : "RO");
    w.Element("pPort", "Device");
    // Meant for values that change without a write from the client. Without the element the client
    // may answer reads from its cache, and the invalidators below matter.
    if (r.noCache) {
        w.Element("Cachable", "NoCache");
    }
    for (const auto& i : Invalidators(r.name)) {
        w.Element("pInvalidator", i);
    }
    // Sign and byte order have a meaning for integers alone. The tag is spelled "Endianess" in the
    // GenApi schema, so correcting the spelling would make it an unknown element. Big-endian puts
    // the highest byte first: 0x12345678 travels as 12 34 56 78.
    if (!text) {
        w.Element("Sign", SignText(r.sign));
        w.Element("Endianess", "BigEndian");
    }
    w.Close(tag);
}

// Writes the whole document in one pass. References go by name, so a node may point to one that
// comes later, as the features do with the registers.
std::string Build() {
    Writer w;
    w.Line("<?xml version='1.0' encoding='utf-8'?>");
    // The opening tag runs over several lines and ends with the '>' behind VersionGuid; further
    // attributes have to go before that.
    w.Line("<RegisterDescription");
    w.Line("    xmlns=\"http://www.genicam.org/GenApi/Version_1_1\"");
    w.Line("    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"");
    w.Line(
        "    xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "
        "http://www.genicam.org/GenApi/GenApiSchema_Version_1_1.xsd\"");
    w.Line("    MajorVersion=\"1\" MinorVersion=\"0\" SubMinorVersion=\"0\"");
    w.Line("    ModelName=\"i-Vexa2\"");
    w.Line("    ProductGuid=\"8a4f2c61-e93b-4d07-b51e-6c27d0a9f314\"");
    w.Line("    SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"0\"");
    w.Line("    StandardNameSpace=\"GEV\"");
    w.Line("    ToolTip=\"ZEMBRAK i-Vexa2 Camera Interface\"");
    w.Line("    VendorName=\"ZEMBRAK\"");
    w.Line("    VersionGuid=\"5b31e9d4-07fa-4c68-92d3-a8e4c17b60f2\">");
    w.Line("");

    // GenApi clients enter the feature tree at the category named Root. Its entries are the
    // categories, whose entries in turn are the features.
    w.Open("Category", "Root");
    w.Element("ToolTip", "Features of the camera.");
    w.Element("DisplayName", "Root");
    w.Element("Visibility", "Guru");
    for (const auto& c : kCategories) {
        w.Element("pFeature", c.name);
    }
    w.Close("Category");
    for (const auto& c : kCategories) {
        w.Open("Category", c.name);
        w.Element("DisplayName", DisplayName(c.name));
        // These pFeature lines are the ones ForLens may take out later. They make a feature appear
        // in the tree; the node itself is written in the next loop.
        for (const auto& f : c.features) {
            w.Element("pFeature", f.name);
        }
        w.Close("Category");
    }
    // Feature nodes lie side by side at the top level and are not nested in their category.
    for (const auto& c : kCategories) {
        for (const auto& f : c.features) {
            WriteFeature(w, f);
        }
    }
    for (const auto& sk : SwissKnives()) {
        w.Open("IntSwissKnife", sk.name);
        // The formulas, like the converters, are helpers without an entry in any category, and are
        // marked so that a client does not show them.
        w.Element("Visibility", "Invisible");
        for (const auto& [variable, node] : sk.variables) {
            // Needs an attribute and text in one element, which Element cannot write, so the line
            // is put together by hand. Nothing is escaped here; the names in the tables consist of
            // letters, digits and underscores.
            w.Line("    <pVariable Name=\"" + std::string(variable) + "\">" + std::string(node) +
                   "</pVariable>");
        }
        w.Element("Formula", sk.formula);
        w.Close("IntSwissKnife");
    }
    for (const auto& cv : Converters()) {
        w.Open("Converter", cv.name);
        w.Element("Visibility", "Invisible");
        w.Element("FormulaTo", cv.formulaTo);
        w.Element("FormulaFrom", cv.formulaFrom);
        w.Element("pValue", cv.value);
        w.Close("Converter");
    }
    // Registers not marked as described are left out of the XML. A register that a feature,
    // formula or converter names has to carry the mark, or the reference leads nowhere.
    for (const auto& r : ZBKRegisterTable()) {
        if (r.described) {
            WriteRegister(w, r);
        }
    }
    // Every register names this port in pPort; through it the client's reads and writes reach the
    // camera. The two names have to agree.
    w.Open("Port", "Device");
    w.Element("ToolTip", "Register map of the camera.");
    w.Close("Port");
    w.Line("</RegisterDescription>");
    // Out returns a reference, so without the move the whole text would be copied. The writer is
    // not used after this.
    return std::move(w.Out());
}

}  // namespace

// Returns the description with every feature listed. The reference stays valid until the program
// ends.
const std::string& ZBKRegisterDescription::Full() {
    // Built on the first call; the language makes sure that concurrent first calls build it once
    // and wait for the result.
    static const std::string text = Build();
    return text;
}

// Returns a description fitted to one camera; the type numbers are those of the model table. Lens
// 1 with sensor 1 loses just Zoom, Focus, Iris and LensReadjust. The unknown type 255 for both
// matches none of the special cases: it loses both motor groups and the sensor features but keeps
// FilterSwitcher.
std::string ZBKRegisterDescription::ForLens(int32_t lensType, int32_t sensorType) {
    // A copy, because the text behind Full is shared by all callers and has to stay complete.
    std::string text = Full();
    if (lensType == 3) {
        RemoveFeature(text, "FilterSwitcher");
    }
    // Lens type 2 is the one that keeps the features working with absolute positions.
    if (lensType != 2) {
        for (const auto* f : {"Zoom", "Focus", "Iris", "LensReadjust"}) {
            RemoveFeature(text, f);
        }
    }
    // Lens type 1 is the one that keeps the step-wise moves and the motor iris. Types 0, 3 and 4
    // match neither test and lose both groups.
    if (lensType != 1) {
        for (const auto* f : {"ZoomValue", "SetZoom", "FocusValue", "SetFocus", "MotorIris"}) {
            RemoveFeature(text, f);
        }
    }
    // Bracket1Gain is not in the list, so the gain of the first bracket step stays for other
    // sensors, as do the four bracket exposure times.
    if (sensorType != 1) {
        for (const auto* f : {"SensorResetCount", "Bracket2Gain", "Bracket3Gain", "Bracket4Gain"}) {
            RemoveFeature(text, f);
        }
    }
    return text;
}

// Takes a feature out of its category, so that it no longer shows in the tree. Its node stays in
// the text, which keeps references from other nodes intact; a client that asks for the node by
// name can still find it.
void ZBKRegisterDescription::RemoveFeature(std::string& text, std::string_view feature) {
    // Has to equal, to the character, what Writer::Element writes for a category entry. Searching
    // for the whole line with both tags keeps "Zoom" from matching "ZoomValue" or "SetZoom".
    const std::string line = "    <pFeature>" + std::string(feature) + "</pFeature>\n";
    // Removes the first match, which is enough for a feature listed in one category. A name that
    // is not there, or was removed before, leaves the text unchanged.
    if (const size_t pos = text.find(line); pos != std::string::npos) {
        text.erase(pos, line.size());
    }
}

}  // namespace zembrak::GenTL
