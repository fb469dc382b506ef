#pragma once

#include <cstdint>

namespace zembrak::CameraAPI {

// Kind of payload an Image carries. There is deliberately no value 4.
enum PayloadType : int32_t {
    PT_UNKNOWN = 0,
    PT_IMAGE = 1,
    PT_RAW_DATA = 2,
    PT_FILE = 3,
    PT_JPEG = 5,
    PT_JPEG2000 = 6,
    PT_H264 = 7,
    PT_CHUNK_ONLY = 8,
    // H.264 and H.265 access units delivered by the network camera families.
    PT_ZBK_H264 = 1001,
    PT_ZBK_H265 = 1002,
};

enum FrameType : int32_t {
    FT_UNKNOWN = -1,
    FT_H26X_I = 0,
    FT_H26X_P = 1,
    FT_JPEG = 2,
    FT_IMAGE = 3,
};

enum TriggerSource : int32_t {
    TRIG_UNKNOWN = -1,
    TRIG_NONE = 0,
    TRIG_HW = 1,
    TRIG_SW = 2,
};

enum DebayerMethod : int32_t {
    OFF = 0,
    HQ_LINEAR = 1,
    NEAREST_NEIGHBOR = 2,
    EDGE_SENSE = 3,
    BI_LINEAR = 4,
};

enum FileFormat : int32_t {
    RAW = 1,
    BMP = 2,
    JPEG = 3,
    TIFF = 4,
};

enum JpegScale : int32_t {
    Scale1_1 = 1,
    Scale1_2 = 2,
    Scale1_4 = 4,
    Scale1_8 = 8,
};

enum ThermalColorMap : int32_t {
    Rainbow = 0,
    DoubleRainbow = 1,
    GrayScale = 2,
    IronBlack = 3,
    Arctic = 4,
    Contrast = 5,
    BlackHot = 6,
    WhiteHot = 7,
    Coldset = 8,
    Hottest = 9,
    BlueRed = 10,
    GrayRed = 11,
    GlowBow = 12,
    Lava = 13,
    Medical = 14,
    Wheel2 = 15,
};

}  // namespace zembrak::CameraAPI
