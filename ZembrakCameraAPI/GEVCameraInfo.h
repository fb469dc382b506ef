#pragma once

#include "ZembrakCameraAPI/DiscoveryAckFields.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The discovery acknowledge of a GigE Vision camera; a fresh record is all zero.
class ZBK_API GEVCameraInfo : public DiscoveryAckFields {
public:
    GEVCameraInfo();
    GEVCameraInfo(const GEVCameraInfo& other);
    GEVCameraInfo& operator=(const GEVCameraInfo& other);
    // Plain bytes: a move copies them and leaves the source as it was.
    GEVCameraInfo& operator=(GEVCameraInfo&& other);
};

static_assert(sizeof(GEVCameraInfo) == 248);

}  // namespace zembrak::CameraAPI
