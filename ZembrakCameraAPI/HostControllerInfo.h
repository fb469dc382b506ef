#pragma once

#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Placeholder passed beside the USB camera records; nothing reads or writes it.
class ZBK_API HostControllerInfo {
public:
    HostControllerInfo();
    HostControllerInfo(const HostControllerInfo& other);
    ~HostControllerInfo();
    HostControllerInfo& operator=(const HostControllerInfo& other);

private:
    void* reserved_ = nullptr;
};

}  // namespace zembrak::CameraAPI
