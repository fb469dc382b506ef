/*
 * Defaults every special member out of line; a copy duplicates the pointer value and destruction
 * frees nothing behind it.
 */
#include "ZembrakCameraAPI/HostControllerInfo.h"

namespace zembrak::CameraAPI {

HostControllerInfo::HostControllerInfo() = default;

HostControllerInfo::HostControllerInfo(const HostControllerInfo& other) = default;

HostControllerInfo::~HostControllerInfo() = default;

HostControllerInfo& HostControllerInfo::operator=(const HostControllerInfo& other) = default;

}  // namespace zembrak::CameraAPI
