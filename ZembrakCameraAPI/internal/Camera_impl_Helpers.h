#pragma once

#include <cstdint>
#include <string>

#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"

// File-local helpers of Camera_impl that more than one of its source files uses.
namespace zembrak::CameraAPI::CameraImplHelpers {

constexpr uint64_t kPollMs = 10;

inline std::string DeviceTLType(uint64_t device) {
    char text[32] = {};
    int32_t type = 0;
    uint64_t size = sizeof text;
    if (GenTL::DevGetInfo(device, GenTL::DEVICE_INFO_TLTYPE, &type, text, &size) != GenTL::GC_ERR_SUCCESS) {
        return {};
    }
    text[sizeof text - 1] = '\0';
    return text;
}

}  // namespace zembrak::CameraAPI::CameraImplHelpers
