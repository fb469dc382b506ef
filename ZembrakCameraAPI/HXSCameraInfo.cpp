/*
 * Passes construction and assignment on to the DiscoveryAckFields base.
 */
#include "ZembrakCameraAPI/HXSCameraInfo.h"

namespace zembrak::CameraAPI {

HXSCameraInfo::HXSCameraInfo() : DiscoveryAckFields{} {}

HXSCameraInfo::HXSCameraInfo(const HXSCameraInfo& other) : DiscoveryAckFields(other) {}

HXSCameraInfo& HXSCameraInfo::operator=(const HXSCameraInfo& other) {
    DiscoveryAckFields::operator=(other);
    return *this;
}

// Goes through the copy assignment, so the source keeps its values.
HXSCameraInfo& HXSCameraInfo::operator=(HXSCameraInfo&& other) {
    return *this = static_cast<const HXSCameraInfo&>(other);
}

}  // namespace zembrak::CameraAPI
