#pragma once

#include "ZembrakCameraAPI/CameraTypes.h"
#include "ZembrakCameraAPI/Error.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/ZbkExport.h"

namespace zembrak::CameraAPI {

// Runs on the camera's image-callback thread; the image belongs to that thread and is overwritten by
// the next frame, so it is valid only during the call.
using ImageCallback = void (*)(Image* image, void* user);
// Runs on a camera worker thread; the message points into that thread's own buffer.
using DeviceEventCallback = void (*)(SeverityLevel severity, DeviceEvent event, char* message, void* user);

// The device interface the Python module calls through the table of virtual operations: the order of
// the virtual operations below is binary interface and must not change.
class ZBK_API DeviceBase {
public:
    DeviceBase();
    DeviceBase(const DeviceBase& other);
    DeviceBase& operator=(const DeviceBase& other);
    virtual ~DeviceBase();

    virtual Error Connect(Handle* handle, AccessMode mode) = 0;
    virtual Error Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual Error Start() = 0;
    virtual Error Stop() = 0;
    virtual Error GetImage(Image* image, unsigned int timeout) = 0;
    virtual Error SetImageCallback(ImageCallback callback, void* user) = 0;
    virtual InterfaceType GetInterfaceType();

protected:
    InterfaceType interfaceType_ = IF_UNDEFINED;
};

}  // namespace zembrak::CameraAPI
