#pragma once

#include <cstdint>

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Declared for USB3 Vision cameras; no operation fills it.
struct ZBK_API U3VCameraInfo {
    uint16_t spec_version_major;
    uint16_t spec_version_minor;
    char manufacturer_name[32];
    char model_name[32];
    char device_version[32];
    char manufacturer_specific_information[48];
    char serial_number[16];
    char user_defined_name[16];
};

}  // namespace zembrak::CameraAPI
