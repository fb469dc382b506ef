#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zembrak::GenTL {

// Addresses of the ZBK register map. A ZBK camera has no register space: the port turns each of these into
// text commands, cached values or constants, and the generated description points its features at them.
namespace ZBKRegisterAddress {
inline constexpr uint32_t REG_DEVICE_MODEL_NAME = 0xA100;
inline constexpr uint32_t REG_DEVICE_SERIAL_NUMBER = 0xA120;
inline constexpr uint32_t REG_DEVICE_VENDOR_NAME = 0xA130;
inline constexpr uint32_t REG_DEVICE_MANUFACTURER_INFO = 0xA150;
inline constexpr uint32_t REG_DEVICE_FIRMWARE_VERSION = 0xA180;
inline constexpr uint32_t REG_DEVICE_UPTIME = 0xA1A0;
inline constexpr uint32_t REG_DEVICE_RESET = 0xA1A4;
inline constexpr uint32_t REG_DEVICE_MODEL_TYPE = 0xA1E0;

inline constexpr uint32_t REG_WIDTH_MAX = 0xB000;
inline constexpr uint32_t REG_HEIGHT_MAX = 0xB004;
inline constexpr uint32_t REG_SENSOR_WIDTH = 0xB008;
inline constexpr uint32_t REG_SENSOR_HEIGHT = 0xB00C;

inline constexpr uint32_t REG_STREAM_CONTROL_LOCK = 0xC000;
// Stream s (0 = A, 1 = B, 2 = C) has its block at 0xC100 + s * 0x100.
inline constexpr uint32_t kStreamBlock = 0x100;
inline constexpr uint32_t REG_STREAM_A_URL = 0xC100;
inline constexpr uint32_t REG_STREAM_A_ENCODE_MODE = 0xC180;
inline constexpr uint32_t REG_STREAM_A_RESOLUTION = 0xC184;
inline constexpr uint32_t REG_STREAM_A_FRAME_RATE = 0xC188;
inline constexpr uint32_t REG_STREAM_A_BITRATE_CONTROL = 0xC18C;
inline constexpr uint32_t REG_STREAM_A_VBR_QUALITY = 0xC190;
inline constexpr uint32_t REG_STREAM_A_CBR_TARGET_BITRATE = 0xC194;
inline constexpr uint32_t REG_STREAM_A_GOP = 0xC198;  // streams B and C only
inline constexpr uint32_t REG_TCP_STREAM_MODE = 0xC400;
inline constexpr uint32_t REG_ACQUISITION_START = 0xC404;
inline constexpr uint32_t REG_ACQUISITION_STOP = 0xC408;

inline constexpr uint32_t REG_ALC_TARGET = 0xD000;
inline constexpr uint32_t REG_ALC_AREA_START_X = 0xD004;
inline constexpr uint32_t REG_ALC_AREA_START_Y = 0xD008;
inline constexpr uint32_t REG_ALC_AREA_WIDTH = 0xD00C;
inline constexpr uint32_t REG_ALC_AREA_HEIGHT = 0xD010;
inline constexpr uint32_t REG_ALC_AREA_START_X_MAX = 0xD014;
inline constexpr uint32_t REG_ALC_AREA_START_Y_MAX = 0xD018;
inline constexpr uint32_t REG_ALC_AREA_WIDTH_MAX = 0xD01C;
inline constexpr uint32_t REG_ALC_AREA_HEIGHT_MAX = 0xD020;
inline constexpr uint32_t REG_ALC_P_FACTOR = 0xD024;
inline constexpr uint32_t REG_AUTO_FLASH_EN = 0xD074;
inline constexpr uint32_t REG_EXPOSURE_TIME = 0xD100;
inline constexpr uint32_t REG_EXPOSURE_TIME_MIN = 0xD104;
inline constexpr uint32_t REG_EXPOSURE_TIME_MAX = 0xD108;
inline constexpr uint32_t REG_AUTO_EXPOSURE_EN = 0xD10C;
inline constexpr uint32_t REG_AEC_RANGE_MIN = 0xD110;
inline constexpr uint32_t REG_AEC_RANGE_MAX = 0xD114;
inline constexpr uint32_t REG_TRIGGER_COUNT = 0xD118;
inline constexpr uint32_t REG_TRIGGER_MODE = 0xD11C;
inline constexpr uint32_t REG_TRIGGER_SOURCE = 0xD120;
inline constexpr uint32_t REG_TRIGGER_ACTIVATION = 0xD124;
inline constexpr uint32_t REG_TRIGGER_SOFTWARE = 0xD128;
inline constexpr uint32_t REG_TRIGGER_DEBOUNCE_ACTIVE = 0xD12C;
inline constexpr uint32_t REG_TRIGGER_DEBOUNCE_INACTIVE = 0xD130;
inline constexpr uint32_t REG_IMAGE_COUNT_PER_TRIGGER = 0xD134;
inline constexpr uint32_t REG_BRACKET_MODE_EN = 0xD138;
inline constexpr uint32_t REG_BRACKET_COUNT = 0xD13C;
// Bracket step i (0-3): exposure at 0xD140 + 8 i, gain at 0xD144 + 8 i.
inline constexpr uint32_t REG_BRACKET1_EXPOSURE_TIME = 0xD140;
inline constexpr uint32_t REG_BRACKET4_GAIN = 0xD15C;

inline constexpr uint32_t REG_GAMMA = 0xE000;
inline constexpr uint32_t REG_GAIN = 0xE004;
inline constexpr uint32_t REG_GAIN_MIN = 0xE008;
inline constexpr uint32_t REG_GAIN_MAX = 0xE00C;
inline constexpr uint32_t REG_GAIN_AUTO = 0xE010;
inline constexpr uint32_t REG_AGC_RANGE_MIN = 0xE014;
inline constexpr uint32_t REG_AGC_RANGE_MAX = 0xE018;
inline constexpr uint32_t REG_AUTO_WHITE_BALANCE_MODE = 0xE01C;
inline constexpr uint32_t REG_AUTO_WHITE_BALANCE_GAIN_RED = 0xE020;
inline constexpr uint32_t REG_AUTO_WHITE_BALANCE_GAIN_GREEN = 0xE024;
inline constexpr uint32_t REG_AUTO_WHITE_BALANCE_GAIN_BLUE = 0xE028;
inline constexpr uint32_t REG_COLOR_TEMP = 0xE02C;
inline constexpr uint32_t REG_GAIN_RED = 0xE030;
inline constexpr uint32_t REG_GAIN_BLUE = 0xE034;
inline constexpr uint32_t REG_GAIN_STEP = 0xE05C;
inline constexpr uint32_t REG_COLOR_SUPPRESSION_THRESHOLD = 0xE100;
inline constexpr uint32_t REG_SHARPNESS = 0xE104;
inline constexpr uint32_t REG_IMAGE_REVERSE_X = 0xE108;
inline constexpr uint32_t REG_IMAGE_REVERSE_Y = 0xE10C;
inline constexpr uint32_t REG_MONOCHROME_MODE = 0xE110;
inline constexpr uint32_t REG_ACE_MODE = 0xE114;
inline constexpr uint32_t REG_DEFOG_MODE = 0xE118;
inline constexpr uint32_t REG_DEFOG_LEVEL = 0xE11C;
inline constexpr uint32_t REG_DEFOG_ENABLE = 0xE120;
inline constexpr uint32_t REG_ACE = 0xE134;

inline constexpr uint32_t REG_FLASH_MODE = 0xE200;
inline constexpr uint32_t REG_AUTO_FLASH_DAY_EXPOSURE = 0xE204;
inline constexpr uint32_t REG_AUTO_FLASH_NIGHT_EXPOSURE = 0xE208;
inline constexpr uint32_t REG_AUTO_FLASH_FILTER_SWITCH = 0xE20C;
inline constexpr uint32_t REG_AUTO_FLASH_COLOR_MODE = 0xE210;
inline constexpr uint32_t REG_OUT1_SOURCE = 0xE214;
inline constexpr uint32_t REG_OUT2_SOURCE = 0xE218;
inline constexpr uint32_t REG_FLASH_POLARITY = 0xE21C;
inline constexpr uint32_t REG_FLASH_DELAY = 0xE220;
inline constexpr uint32_t REG_GPIO_OUTPUT_MODE = 0xE224;

inline constexpr uint32_t REG_FILTER_SWITCH = 0xF000;
inline constexpr uint32_t REG_ZOOM = 0xF004;
inline constexpr uint32_t REG_ZOOM_MIN = 0xF008;
inline constexpr uint32_t REG_ZOOM_MAX = 0xF00C;
inline constexpr uint32_t REG_FOCUS = 0xF010;
inline constexpr uint32_t REG_FOCUS_MIN = 0xF014;
inline constexpr uint32_t REG_FOCUS_MAX = 0xF018;
inline constexpr uint32_t REG_IRIS = 0xF01C;
inline constexpr uint32_t REG_IRIS_MIN = 0xF020;
inline constexpr uint32_t REG_IRIS_MAX = 0xF024;
inline constexpr uint32_t REG_LENS_READJUST = 0xF028;
inline constexpr uint32_t REG_ZOOM_VALUE = 0xF02C;
inline constexpr uint32_t REG_SET_ZOOM = 0xF030;
inline constexpr uint32_t REG_FOCUS_VALUE = 0xF034;
inline constexpr uint32_t REG_SET_FOCUS = 0xF038;
inline constexpr uint32_t REG_MOTOR_IRIS = 0xF03C;

inline constexpr uint32_t REG_OSD_MODE = 0xF200;
inline constexpr uint32_t REG_OSD_LANGUAGE = 0xF204;
inline constexpr uint32_t REG_OSD_COLOR_RED = 0xF208;
inline constexpr uint32_t REG_OSD_COLOR_GREEN = 0xF20C;
inline constexpr uint32_t REG_OSD_COLOR_BLUE = 0xF210;
inline constexpr uint32_t REG_OSD_SIZE = 0xF214;
inline constexpr uint32_t REG_OSD_POS_X = 0xF218;
inline constexpr uint32_t REG_OSD_POS_Y = 0xF21C;
inline constexpr uint32_t REG_OSD_TEXT = 0xF220;
inline constexpr uint32_t REG_OSD_CLEAR = 0xF224;
inline constexpr uint32_t REG_OSD_POS_X_MAX = 0xF228;
inline constexpr uint32_t REG_OSD_POS_Y_MAX = 0xF22C;

inline constexpr uint32_t REG_IP_ADDRESS = 0xF300;
inline constexpr uint32_t REG_SUBNET_MASK = 0xF304;
inline constexpr uint32_t REG_DEFAULT_GATEWAY = 0xF308;
inline constexpr uint32_t REG_DHCP_ENABLE = 0xF30C;
inline constexpr uint32_t REG_STATIC_IP_ADDRESS = 0xF310;
inline constexpr uint32_t REG_STATIC_SUBNET_MASK = 0xF314;
inline constexpr uint32_t REG_STATIC_DEFAULT_GATEWAY = 0xF318;
inline constexpr uint32_t REG_SET_IP_CONFIG = 0xF31C;
inline constexpr uint32_t REG_USER_SET_SAVE = 0xF400;
inline constexpr uint32_t REG_USER_SET_DEFAULT = 0xF404;

inline constexpr uint32_t REG_SENSOR_REGISTER_ADDRESS = 0xF500;
inline constexpr uint32_t REG_SENSOR_REGISTER_VALUE = 0xF504;
inline constexpr uint32_t REG_SENSOR_REGISTER_READ = 0xF508;
inline constexpr uint32_t REG_SENSOR_REGISTER_WRITE = 0xF50C;
inline constexpr uint32_t REG_ISP_REGISTER_ADDRESS = 0xF510;
inline constexpr uint32_t REG_ISP_REGISTER_VALUE = 0xF514;
inline constexpr uint32_t REG_ISP_REGISTER_READ = 0xF518;
inline constexpr uint32_t REG_ISP_REGISTER_WRITE = 0xF51C;
inline constexpr uint32_t REG_SENSOR_RESET_COUNT = 0xF520;
}  // namespace ZBKRegisterAddress

enum class ZBKRegisterKind : int32_t { Integer, String };

// Lens or sensor type a register needs; a port of another camera answers "not implemented".
enum class ZBKRegisterGate : int32_t { None, Lens1, Lens2, NotLens3, Sensor1 };

struct ZBKRegister {
    std::string_view name;
    uint32_t address;
    ZBKRegisterKind kind;
    // The register takes writes (some only for a matching lens or sensor, see the gates).
    bool writable;
    // Served by the port; the description declares three registers the port answers as unknown.
    bool served;
    // Declared in the generated description.
    bool described;
    ZBKRegisterGate readGate;
    ZBKRegisterGate writeGate;
};

// Tables keyed by register address (rows with an `address` member), kept in ascending order so that a
// lookup is a binary search.
template <typename Row>
constexpr bool AscendingAddresses(std::span<const Row> rows) {
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].address >= rows[i].address) {
            return false;
        }
    }
    return true;
}

template <typename Row>
const Row* FindByAddress(std::span<const Row> rows, uint32_t address) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), address,
                                     [](const Row& r, uint32_t a) { return r.address < a; });
    return it != rows.end() && it->address == address ? &*it : nullptr;
}

// Every register of the map and of the description, in address order.
std::span<const ZBKRegister> ZBKRegisterTable();
const ZBKRegister* FindZBKRegister(uint32_t address);
const ZBKRegister* FindZBKRegister(std::string_view name);

}  // namespace zembrak::GenTL
