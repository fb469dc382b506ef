#include "ZembrakCameraAPI/Camera.h"

#include <cstdio>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/Camera_impl.h"
#include "ZembrakCameraAPI/Camera_impl_zbk.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/Handle.h"
#include "platform/WipeOnExit.h"

namespace zembrak::CameraAPI {

namespace {

constexpr int kConnectAttempts = 3;

// ZBK cameras are driven by their own implementation over the command client.
std::unique_ptr<Camera_impl_base> MakeZbkImplementation() {
    return std::make_unique<Camera_impl_zbk>();
}

}  // namespace

Camera::Camera() = default;

Camera::~Camera() {
    CleanupCameraImpl();
}

void Camera::CleanupCameraImpl() {
    impl_.reset();
}

Error Camera::Connect(Handle* handle, AccessMode mode) {
    Error result = ZBK_ERROR_FAILED;
    CleanupCameraImpl();
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    interfaceType_ = handle->GetInterfaceType();
    if (interfaceType_ == ZBK) {
        impl_ = MakeZbkImplementation();
        if (!impl_) {
            return ZBK_ERROR_NOT_IMPLEMENTED;
        }
    } else {
        impl_ = std::make_unique<Camera_impl>();
    }
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        result = impl_->Connect(handle, mode);
        if (result == ZBK_OK) {
            break;
        }
    }
    return result;
}

Error Camera::Connect(Handle* handle, const char* user, const char* password) {
    CleanupCameraImpl();
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    impl_ = std::make_unique<Camera_impl>();
    std::string userText = user != nullptr ? user : "";
    std::string passwordText = password != nullptr ? password : "";
    const platform::WipeOnExit wipe{&passwordText};
    const Error result = impl_->Connect(handle, AM_CONTROL, std::move(userText), std::move(passwordText));
    if (result == ZBK_OK) {
        interfaceType_ = handle->GetInterfaceType();
    }
    return result;
}

Error Camera::Disconnect() {
    if (!impl_) {
        return ZBK_OK;
    }
    const Error result = impl_->Disconnect();
    CleanupCameraImpl();
    return result;
}

bool Camera::IsConnected() {
    return impl_ && impl_->IsConnected();
}

Error Camera::StartThroughNodeMap(bool withStream, unsigned int stream) {
    if (!impl_) {
        return ZBK_ERROR_FAILED;
    }
    // A description that cannot be loaded ends Start with the node map's exception.
    AcquisitionNodeMap nodeMap(*this);
    int tcpStream = SP_GVSP;
    if (GetInterfaceType() == GEV) {
        try {
            if (nodeMap.ReadBoolean("zbkTCPStreamServerEn").value_or(false)) {
                tcpStream = SP_TCP;
            }
        } catch (const Exception&) {
            tcpStream = SP_GVSP;
        }
    }
    int64_t payloadSize = 0;
    try {
        const std::optional<int64_t> value = nodeMap.ReadInteger("PayloadSize");
        if (!value) {
            std::printf("Payload size read failed.\n");
        }
        payloadSize = value.value_or(0);
    } catch (const Exception&) {
        std::printf("Payload size read failed.\n");
        payloadSize = 0;
    }
    const Error result =
        withStream ? impl_->Start(stream, tcpStream, payloadSize) : impl_->Start(tcpStream, payloadSize);
    if (result == ZBK_OK) {
        try {
            nodeMap.Execute("AcquisitionStart");
        } catch (const Exception&) {
            // The stream runs; a camera that ignores the command still delivers in free-run.
        }
    }
    return result;
}

Error Camera::StopThroughNodeMap(bool withStream, unsigned int stream) {
    if (!impl_) {
        return ZBK_ERROR_FAILED;
    }
    // A camera that is gone (or no longer ours) is not sent the stop command: it would not answer, and
    // the host's side of the stream is to be released at once.
    if (impl_->IsConnected()) {
        try {
            AcquisitionNodeMap nodeMap(*this);
            nodeMap.Execute("AcquisitionStop");
        } catch (const Exception&) {
            // Stopping the stream matters more than the camera's own stop command.
        }
    }
    return withStream ? impl_->Stop(stream) : impl_->Stop();
}

Error Camera::Start() {
    return StartThroughNodeMap(false, 0);
}

Error Camera::Start(unsigned int stream) {
    return StartThroughNodeMap(true, stream);
}

Error Camera::Stop() {
    return StopThroughNodeMap(false, 0);
}

Error Camera::Stop(unsigned int stream) {
    return StopThroughNodeMap(true, stream);
}

Error Camera::GetImage(Image* image, unsigned int timeout) {
    return impl_ ? impl_->GetImage(image, timeout) : Error(ZBK_ERROR_FAILED);
}

Error Camera::GetImage(unsigned int stream, Image* image, unsigned int timeout) {
    return impl_ ? impl_->GetImage(stream, image, timeout) : Error(ZBK_ERROR_FAILED);
}

Error Camera::SetImageCallback(ImageCallback callback, void* user) {
    return impl_ ? impl_->SetImageCallback(callback, user) : Error(ZBK_ERROR_FAILED);
}

Error Camera::ReadRegister(unsigned int address, unsigned int* value) {
    return impl_ ? impl_->ReadRegister(address, value) : Error(ZBK_ERROR_FAILED);
}

Error Camera::WriteRegister(unsigned int address, unsigned int value) {
    return impl_ ? impl_->WriteRegister(address, value) : Error(ZBK_ERROR_FAILED);
}

Error Camera::ReadMemory(unsigned int address, void* buffer, unsigned int length) {
    return impl_ ? impl_->ReadMemory(address, buffer, length) : Error(ZBK_ERROR_FAILED);
}

Error Camera::WriteMemory(unsigned int address, void* buffer, unsigned int length) {
    return impl_ ? impl_->WriteMemory(address, buffer, length) : Error(ZBK_ERROR_FAILED);
}

Error Camera::SetDeviceEventCallback(DeviceEventCallback callback, void* user) {
    return impl_ ? impl_->SetDeviceEventCallback(callback, user) : Error(ZBK_ERROR_FAILED);
}

Error Camera::SetBufferMode(BufferMode mode, int numBuffers) {
    return impl_ ? impl_->SetBufferMode(mode, numBuffers) : Error(ZBK_ERROR_FAILED);
}

Error Camera::GetBufferMode(BufferMode& mode, int& numBuffers) {
    return impl_ ? impl_->GetBufferMode(mode, numBuffers) : Error(ZBK_ERROR_FAILED);
}

Error Camera::UpdateFirmware(unsigned char* data, int size) {
    return impl_ ? impl_->UpdateFirmware(data, size) : Error(ZBK_ERROR_FAILED);
}

Error Camera::GetStatistics(Statistics& statistics) {
    return impl_ ? impl_->GetStatistics(statistics) : Error(ZBK_ERROR_FAILED);
}

Error Camera::GetNumDataStreams(unsigned int* count) {
    return impl_ ? impl_->GetNumDataStreams(count) : Error(ZBK_ERROR_FAILED);
}

char* Camera::GetXML(bool reload) {
    return impl_ ? impl_->GetXML(reload) : nullptr;
}

}  // namespace zembrak::CameraAPI
