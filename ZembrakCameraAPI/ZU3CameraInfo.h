#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Identity of a ZU3 USB camera. A text as long as its field carries no terminating zero.
struct ZBK_API ZU3CameraInfo {
    char manufacturer[32];
    char model_name[32];
    char serial_number[16];
    char device_version[32];
    uint16_t bcd_usb;  // USB specification release from the device descriptor
};

}  // namespace zembrak::CameraAPI
