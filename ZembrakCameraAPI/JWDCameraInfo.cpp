/*
 * Passes construction and assignment to DiscoveryAckFields, whose empty braces zero a new record;
 * move assignment reuses the copy assignment through a const reference.
 */
#include "ZembrakCameraAPI/JWDCameraInfo.h"

namespace zembrak::CameraAPI {

JWDCameraInfo::JWDCameraInfo() : DiscoveryAckFields{} {}

JWDCameraInfo::JWDCameraInfo(const JWDCameraInfo& other) : DiscoveryAckFields(other) {}

JWDCameraInfo& JWDCameraInfo::operator=(const JWDCameraInfo& other) {
    DiscoveryAckFields::operator=(other);
    return *this;
}

JWDCameraInfo& JWDCameraInfo::operator=(JWDCameraInfo&& other) {
    return *this = static_cast<const JWDCameraInfo&>(other);
}

}  // namespace zembrak::CameraAPI
