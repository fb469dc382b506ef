#pragma once

#include "ZembrakCameraAPI/DiscoveryAckFields.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// The discovery acknowledge of a JWD network camera; a fresh record is all zero.
class ZBK_API JWDCameraInfo : public DiscoveryAckFields {
public:
    JWDCameraInfo();
    JWDCameraInfo(const JWDCameraInfo& other);
    JWDCameraInfo& operator=(const JWDCameraInfo& other);
    // Plain bytes: a move copies them and leaves the source as it was.
    JWDCameraInfo& operator=(JWDCameraInfo&& other);
};

static_assert(sizeof(JWDCameraInfo) == 248);

}  // namespace zembrak::CameraAPI
