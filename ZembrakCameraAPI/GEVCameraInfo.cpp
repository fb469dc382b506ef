/*
 * Copies the acknowledge record field by field through its base, with no conversion of byte order.
 */
#include "ZembrakCameraAPI/GEVCameraInfo.h"

namespace zembrak::CameraAPI {

GEVCameraInfo::GEVCameraInfo() : DiscoveryAckFields{} {}

GEVCameraInfo::GEVCameraInfo(const GEVCameraInfo& other) : DiscoveryAckFields(other) {}

GEVCameraInfo& GEVCameraInfo::operator=(const GEVCameraInfo& other) {
    DiscoveryAckFields::operator=(other);
    return *this;
}

GEVCameraInfo& GEVCameraInfo::operator=(GEVCameraInfo&& other) {
    // The cast selects the copy assignment; without it an rvalue would call this operator again.
    return *this = static_cast<const GEVCameraInfo&>(other);
}

}  // namespace zembrak::CameraAPI
