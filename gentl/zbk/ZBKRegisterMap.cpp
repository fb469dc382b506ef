#include "gentl/zbk/ZBKRegisterMap.h"

#include <algorithm>
#include <array>

namespace zembrak::GenTL {

namespace {

using G = ZBKRegisterGate;
using K = ZBKRegisterKind;

// Read-only and writable integer and string registers.
constexpr ZBKRegister RO(std::string_view name, uint32_t address, G readGate = G::None) {
    return {name, address, K::Integer, false, true, true, readGate, G::None};
}
constexpr ZBKRegister RW(std::string_view name, uint32_t address, G writeGate = G::None,
                         G readGate = G::None) {
    return {name, address, K::Integer, true, true, true, readGate, writeGate};
}
constexpr ZBKRegister SRO(std::string_view name, uint32_t address) {
    return {name, address, K::String, false, true, true, G::None, G::None};
}
constexpr ZBKRegister SRW(std::string_view name, uint32_t address) {
    return {name, address, K::String, true, true, true, G::None, G::None};
}
// Declared in the description for compatibility, never served.
constexpr ZBKRegister Unserved(std::string_view name, uint32_t address) {
    return {name, address, K::Integer, false, false, true, G::None, G::None};
}

constexpr std::array kTable = {
    SRO("REG_DEVICE_MODEL_NAME", 0xA100),
    SRO("REG_DEVICE_SERIAL_NUMBER", 0xA120),
    SRO("REG_DEVICE_VENDOR_NAME", 0xA130),
    SRO("REG_DEVICE_MANUFACTURER_INFO", 0xA150),
    SRO("REG_DEVICE_FIRMWARE_VERSION", 0xA180),
    SRO("REG_DEVICE_UPTIME", 0xA1A0),
    RW("REG_DEVICE_RESET", 0xA1A4),
    // The lens type; declared in the description, though no feature shows it.
    RO("REG_DEVICE_MODEL_TYPE", 0xA1E0),

    RO("REG_WIDTH_MAX", 0xB000),
    RO("REG_HEIGHT_MAX", 0xB004),
    RO("REG_SENSOR_WIDTH", 0xB008),
    RO("REG_SENSOR_HEIGHT", 0xB00C),

    RO("REG_STREAM_CONTROL_LOCK", 0xC000),
    SRO("REG_STREAM_A_URL", 0xC100),
    RO("REG_STREAM_A_ENCODE_MODE", 0xC180),
    RO("REG_STREAM_A_RESOLUTION", 0xC184),
    RW("REG_STREAM_A_FRAME_RATE", 0xC188),
    RW("REG_STREAM_A_BITRATE_CONTROL", 0xC18C),
    RW("REG_STREAM_A_VBR_QUALITY", 0xC190),
    RW("REG_STREAM_A_CBR_TARGET_BITRATE", 0xC194),
    SRO("REG_STREAM_B_URL", 0xC200),
    RO("REG_STREAM_B_ENCODE_MODE", 0xC280),
    RW("REG_STREAM_B_RESOLUTION", 0xC284),
    RW("REG_STREAM_B_FRAME_RATE", 0xC288),
    RW("REG_STREAM_B_BITRATE_CONTROL", 0xC28C),
    RW("REG_STREAM_B_VBR_QUALITY", 0xC290),
    RW("REG_STREAM_B_CBR_TARGET_BITRATE", 0xC294),
    RW("REG_STREAM_B_GOP", 0xC298),
    SRO("REG_STREAM_C_URL", 0xC300),
    RO("REG_STREAM_C_ENCODE_MODE", 0xC380),
    RW("REG_STREAM_C_RESOLUTION", 0xC384),
    RW("REG_STREAM_C_FRAME_RATE", 0xC388),
    RW("REG_STREAM_C_BITRATE_CONTROL", 0xC38C),
    RW("REG_STREAM_C_VBR_QUALITY", 0xC390),
    RW("REG_STREAM_C_CBR_TARGET_BITRATE", 0xC394),
    RW("REG_STREAM_C_GOP", 0xC398),
    RW("REG_TCP_STREAM_MODE", 0xC400),
    RW("REG_ACQUISITION_START", 0xC404),
    RW("REG_ACQUISITION_STOP", 0xC408),

    RW("REG_ALC_TARGET", 0xD000),
    RW("REG_ALC_AREA_START_X", 0xD004),
    RW("REG_ALC_AREA_START_Y", 0xD008),
    RW("REG_ALC_AREA_WIDTH", 0xD00C),
    RW("REG_ALC_AREA_HEIGHT", 0xD010),
    RO("REG_ALC_AREA_START_X_MAX", 0xD014),
    RO("REG_ALC_AREA_START_Y_MAX", 0xD018),
    RO("REG_ALC_AREA_WIDTH_MAX", 0xD01C),
    RO("REG_ALC_AREA_HEIGHT_MAX", 0xD020),
    RW("REG_ALC_P_FACTOR", 0xD024),
    Unserved("REG_AUTO_FLASH_EN", 0xD074),
    RW("REG_EXPOSURE_TIME", 0xD100),
    RO("REG_EXPOSURE_TIME_MIN", 0xD104),
    RO("REG_EXPOSURE_TIME_MAX", 0xD108),
    RW("REG_AUTO_EXPOSURE_EN", 0xD10C),
    RW("REG_AEC_RANGE_MIN", 0xD110),
    RW("REG_AEC_RANGE_MAX", 0xD114),
    RO("REG_TRIGGER_COUNT", 0xD118),
    RW("REG_TRIGGER_MODE", 0xD11C),
    RW("REG_TRIGGER_SOURCE", 0xD120),
    RW("REG_TRIGGER_ACTIVATION", 0xD124),
    RW("REG_TRIGGER_SOFTWARE", 0xD128),
    RW("REG_TRIGGER_DEBOUNCE_ACTIVE", 0xD12C),
    RW("REG_TRIGGER_DEBOUNCE_INACTIVE", 0xD130),
    RW("REG_IMAGE_COUNT_PER_TRIGGER", 0xD134),
    RW("REG_BRACKET_MODE_EN", 0xD138),
    RW("REG_BRACKET_COUNT", 0xD13C, G::Sensor1),
    RW("REG_BRACKET1_EXPOSURE_TIME", 0xD140),
    RW("REG_BRACKET1_GAIN", 0xD144),
    RW("REG_BRACKET2_EXPOSURE_TIME", 0xD148),
    RW("REG_BRACKET2_GAIN", 0xD14C),
    RW("REG_BRACKET3_EXPOSURE_TIME", 0xD150),
    RW("REG_BRACKET3_GAIN", 0xD154),
    RW("REG_BRACKET4_EXPOSURE_TIME", 0xD158),
    RW("REG_BRACKET4_GAIN", 0xD15C),

    RW("REG_GAMMA", 0xE000),
    RW("REG_GAIN", 0xE004),
    RO("REG_GAIN_MIN", 0xE008),
    RO("REG_GAIN_MAX", 0xE00C),
    RW("REG_GAIN_AUTO", 0xE010),
    RW("REG_AGC_RANGE_MIN", 0xE014),
    RW("REG_AGC_RANGE_MAX", 0xE018),
    RW("REG_AUTO_WHITE_BALANCE_MODE", 0xE01C),
    RW("REG_AUTO_WHITE_BALANCE_GAIN_RED", 0xE020),
    RW("REG_AUTO_WHITE_BALANCE_GAIN_GREEN", 0xE024),
    RW("REG_AUTO_WHITE_BALANCE_GAIN_BLUE", 0xE028),
    RW("REG_COLOR_TEMP", 0xE02C),
    RW("REG_GAIN_RED", 0xE030),
    RW("REG_GAIN_BLUE", 0xE034),
    Unserved("REG_GAIN_STEP", 0xE05C),
    RW("REG_COLOR_SUPPRESSION_THRESHOLD", 0xE100),
    RW("REG_SHARPNESS", 0xE104),
    RW("REG_IMAGE_REVERSE_X", 0xE108),
    RW("REG_IMAGE_REVERSE_Y", 0xE10C),
    RW("REG_MONOCHROME_MODE", 0xE110),
    RW("REG_ACE_MODE", 0xE114),
    RW("REG_DEFOG_MODE", 0xE118),
    RW("REG_DEFOG_LEVEL", 0xE11C),
    RW("REG_DEFOG_ENABLE", 0xE120),
    Unserved("REG_ACE", 0xE134),

    RW("REG_FLASH_MODE", 0xE200),
    RW("REG_AUTO_FLASH_DAY_EXPOSURE", 0xE204),
    RW("REG_AUTO_FLASH_NIGHT_EXPOSURE", 0xE208),
    RW("REG_AUTO_FLASH_FILTER_SWITCH", 0xE20C),
    RW("REG_AUTO_FLASH_COLOR_MODE", 0xE210),
    RW("REG_OUT1_SOURCE", 0xE214),
    RW("REG_OUT2_SOURCE", 0xE218),
    RW("REG_FLASH_POLARITY", 0xE21C),
    RW("REG_FLASH_DELAY", 0xE220),
    RW("REG_GPIO_OUTPUT_MODE", 0xE224),

    RW("REG_FILTER_SWITCH", 0xF000, G::NotLens3, G::NotLens3),
    RW("REG_ZOOM", 0xF004, G::Lens2),
    RO("REG_ZOOM_MIN", 0xF008),
    RO("REG_ZOOM_MAX", 0xF00C),
    RW("REG_FOCUS", 0xF010, G::Lens2),
    RO("REG_FOCUS_MIN", 0xF014),
    RO("REG_FOCUS_MAX", 0xF018),
    RW("REG_IRIS", 0xF01C, G::Lens2),
    RO("REG_IRIS_MIN", 0xF020),
    RO("REG_IRIS_MAX", 0xF024),
    RW("REG_LENS_READJUST", 0xF028, G::Lens2),
    RW("REG_ZOOM_VALUE", 0xF02C, G::Lens1),
    RW("REG_SET_ZOOM", 0xF030, G::Lens1),
    RW("REG_FOCUS_VALUE", 0xF034, G::Lens1),
    RW("REG_SET_FOCUS", 0xF038, G::Lens1),
    RW("REG_MOTOR_IRIS", 0xF03C, G::Lens1),

    RW("REG_OSD_MODE", 0xF200),
    RW("REG_OSD_LANGUAGE", 0xF204),
    RW("REG_OSD_COLOR_RED", 0xF208),
    RW("REG_OSD_COLOR_GREEN", 0xF20C),
    RW("REG_OSD_COLOR_BLUE", 0xF210),
    RW("REG_OSD_SIZE", 0xF214),
    RW("REG_OSD_POS_X", 0xF218),
    RW("REG_OSD_POS_Y", 0xF21C),
    SRW("REG_OSD_TEXT", 0xF220),
    RW("REG_OSD_CLEAR", 0xF224),
    RO("REG_OSD_POS_X_MAX", 0xF228),
    RO("REG_OSD_POS_Y_MAX", 0xF22C),

    SRO("REG_IP_ADDRESS", 0xF300),
    SRO("REG_SUBNET_MASK", 0xF304),
    SRO("REG_DEFAULT_GATEWAY", 0xF308),
    RW("REG_DHCP_ENABLE", 0xF30C),
    SRW("REG_STATIC_IP_ADDRESS", 0xF310),
    SRW("REG_STATIC_SUBNET_MASK", 0xF314),
    SRW("REG_STATIC_DEFAULT_GATEWAY", 0xF318),
    RW("REG_SET_IP_CONFIG", 0xF31C),
    RW("REG_USER_SET_SAVE", 0xF400),
    RW("REG_USER_SET_DEFAULT", 0xF404),

    RW("REG_SENSOR_REGISTER_ADDRESS", 0xF500),
    RW("REG_SENSOR_REGISTER_VALUE", 0xF504),
    RW("REG_SENSOR_REGISTER_READ", 0xF508),
    RW("REG_SENSOR_REGISTER_WRITE", 0xF50C),
    RW("REG_ISP_REGISTER_ADDRESS", 0xF510),
    RW("REG_ISP_REGISTER_VALUE", 0xF514),
    RW("REG_ISP_REGISTER_READ", 0xF518),
    RW("REG_ISP_REGISTER_WRITE", 0xF51C),
    RO("REG_SENSOR_RESET_COUNT", 0xF520, G::Sensor1),
};

static_assert(AscendingAddresses<ZBKRegister>(kTable), "register table must be in ascending address order");

}  // namespace

std::span<const ZBKRegister> ZBKRegisterTable() {
    return kTable;
}

const ZBKRegister* FindZBKRegister(uint32_t address) {
    return FindByAddress<ZBKRegister>(kTable, address);
}

const ZBKRegister* FindZBKRegister(std::string_view name) {
    const auto it =
        std::find_if(kTable.begin(), kTable.end(), [&](const ZBKRegister& r) { return r.name == name; });
    return it != kTable.end() ? &*it : nullptr;
}

}  // namespace zembrak::GenTL
