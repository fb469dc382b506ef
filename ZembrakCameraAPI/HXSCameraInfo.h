#pragma once

#include "ZembrakCameraAPI/DiscoveryAckFields.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The discovery acknowledge of an HXS network camera; a fresh record is all zero.
class ZBK_API HXSCameraInfo : public DiscoveryAckFields {
public:
    HXSCameraInfo();
    HXSCameraInfo(const HXSCameraInfo& other);
    HXSCameraInfo& operator=(const HXSCameraInfo& other);
    // Plain bytes: a move copies them and leaves the source as it was.
    HXSCameraInfo& operator=(HXSCameraInfo&& other);
};

static_assert(sizeof(HXSCameraInfo) == 248);

}  // namespace zembrak::CameraAPI
