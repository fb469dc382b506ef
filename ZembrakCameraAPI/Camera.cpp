#include "ZembrakCameraAPI/Camera.h"

#include <cstdio>
#include <optional>
#include <string>

#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/internal/CameraImplSlot.h"
#include "ZembrakCameraAPI/internal/Camera_impl.h"
#include "ZembrakCameraAPI/internal/Camera_impl_zbk.h"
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

bool ValidAccessMode(AccessMode mode) {
    return mode >= AM_UNKNOWN && mode <= AM_EXCLUSIVE;
}

bool ValidBufferMode(BufferMode mode) {
    return mode == BM_DIRECT || mode == BM_BUFFERED;
}

// The operation on the implementation in place, held for the call; ZBK_ERROR_FAILED without one.
template <class Operation>
Error WithImplementation(CameraImplSlot& slot, Operation&& operation) {
    const CameraImplSlot::Use use = slot.Enter();
    return use ? operation(*use) : Error(ZBK_ERROR_FAILED);
}

}  // namespace

Camera::Camera() : slot_(std::make_unique<CameraImplSlot>()) {}

Camera::~Camera() = default;

Error Camera::Connect(Handle* handle, AccessMode mode) {
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    if (!ValidAccessMode(mode)) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (!slot_->BeginConnect()) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    Error result = ZBK_ERROR_FAILED;
    const InterfaceType type = handle->GetInterfaceType();
    slot_->SetType(type);
    std::unique_ptr<Camera_impl_base> impl =
        type == ZBK ? MakeZbkImplementation() : std::make_unique<Camera_impl>();
    for (int attempt = 0; impl && attempt < kConnectAttempts && !slot_->ConnectCancelled(); ++attempt) {
        result = impl->Connect(handle, mode);
        if (result == ZBK_OK) {
            break;
        }
    }
    if (!impl) {
        result = ZBK_ERROR_NOT_IMPLEMENTED;
    }
    return slot_->EndConnect(std::move(impl)) ? result : Error(ZBK_ERROR_INVALID_OPERATION);
}

Error Camera::Connect(Handle* handle, const char* user, const char* password) {
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    if (user == nullptr || password == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (!slot_->BeginConnect()) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    auto impl = std::make_unique<Camera_impl>();
    std::string passwordText = password;
    const platform::WipeOnExit wipe{&passwordText};
    const Error result = slot_->ConnectCancelled()
                             ? Error(ZBK_ERROR_INVALID_OPERATION)
                             : impl->Connect(handle, AM_CONTROL, std::string(user), std::move(passwordText));
    if (!slot_->EndConnect(std::move(impl))) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    if (result == ZBK_OK) {
        slot_->SetType(handle->GetInterfaceType());
    }
    return result;
}

Error Camera::Disconnect() {
    return slot_->Disconnect();
}

bool Camera::IsConnected() {
    const CameraImplSlot::Use use = slot_->Enter();
    return use && use->IsConnected();
}

InterfaceType Camera::GetInterfaceType() {
    return slot_->Type();
}

Error Camera::StartThroughNodeMap(bool withStream, unsigned int stream) {
    const CameraImplSlot::Use use = slot_->Enter();
    if (!use) {
        return ZBK_ERROR_FAILED;
    }
    // A description that cannot be loaded ends Start with the node map's exception.
    std::string description;
    if (use->ReadXml(description, false) != ZBK_OK) {
        description.clear();
    }
    AcquisitionNodeMap nodeMap(*this, description);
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
        withStream ? use->Start(stream, tcpStream, payloadSize) : use->Start(tcpStream, payloadSize);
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
    const CameraImplSlot::Use use = slot_->Enter();
    if (!use) {
        return ZBK_ERROR_FAILED;
    }
    // A camera that is gone (or no longer ours) is not sent the stop command: it would not answer, and
    // the host's side of the stream is to be released at once.
    if (use->IsConnected()) {
        try {
            std::string description;
            if (use->ReadXml(description, false) != ZBK_OK) {
                description.clear();
            }
            AcquisitionNodeMap nodeMap(*this, description);
            nodeMap.Execute("AcquisitionStop");
        } catch (const Exception&) {
            // Stopping the stream matters more than the camera's own stop command.
        }
    }
    return withStream ? use->Stop(stream) : use->Stop();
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
    if (image == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(*slot_, [&](Camera_impl_base& impl) { return impl.GetImage(image, timeout); });
}

Error Camera::GetImage(unsigned int stream, Image* image, unsigned int timeout) {
    if (image == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.GetImage(stream, image, timeout); });
}

Error Camera::SetImageCallback(ImageCallback callback, void* user) {
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.SetImageCallback(callback, user); });
}

Error Camera::ReadRegister(unsigned int address, unsigned int* value) {
    if (value == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.ReadRegister(address, value); });
}

Error Camera::WriteRegister(unsigned int address, unsigned int value) {
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.WriteRegister(address, value); });
}

Error Camera::ReadMemory(unsigned int address, void* buffer, unsigned int length) {
    if (buffer == nullptr && length > 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(
        *slot_, [&](Camera_impl_base& impl) { return impl.ReadMemory(address, buffer, length); });
}

Error Camera::WriteMemory(unsigned int address, void* buffer, unsigned int length) {
    if (buffer == nullptr && length > 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(
        *slot_, [&](Camera_impl_base& impl) { return impl.WriteMemory(address, buffer, length); });
}

Error Camera::SetDeviceEventCallback(DeviceEventCallback callback, void* user) {
    return WithImplementation(
        *slot_, [&](Camera_impl_base& impl) { return impl.SetDeviceEventCallback(callback, user); });
}

Error Camera::SetBufferMode(BufferMode mode, int numBuffers) {
    if (!ValidBufferMode(mode)) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.SetBufferMode(mode, numBuffers); });
}

Error Camera::GetBufferMode(BufferMode& mode, int& numBuffers) {
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.GetBufferMode(mode, numBuffers); });
}

Error Camera::UpdateFirmware(unsigned char* data, int size) {
    // The implementation checks the data once it knows the family has an updater at all.
    return WithImplementation(*slot_,
                              [&](Camera_impl_base& impl) { return impl.UpdateFirmware(data, size); });
}

Error Camera::GetStatistics(Statistics& statistics) {
    return WithImplementation(*slot_, [&](Camera_impl_base& impl) { return impl.GetStatistics(statistics); });
}

Error Camera::GetNumDataStreams(unsigned int* count) {
    if (count == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    return WithImplementation(*slot_, [&](Camera_impl_base& impl) { return impl.GetNumDataStreams(count); });
}

char* Camera::GetXML(bool reload) {
    const CameraImplSlot::Use use = slot_->Enter();
    return use ? use->GetXML(reload) : nullptr;
}

}  // namespace zembrak::CameraAPI
