/*
 * Forwards camera operations to the one implementation object held in a slot and turns exceptions
 * into error codes. Connect picks the implementation by interface type, lets it connect outside
 * the slot and hands it over once that has succeeded. Later calls check their arguments, enter the
 * slot for the length of the call and run a small lambda on the implementation. The slot decides
 * who may connect, enter or disconnect, so this layer keeps no lock or connection state itself.
 */
#include "ZembrakCameraAPI/Camera.h"

#include <cstdio>
#include <exception>
#include <string>

#include "ZembrakCameraAPI/internal/CameraImplSlot.h"
#include "ZembrakCameraAPI/internal/Camera_impl.h"
#include "ZembrakCameraAPI/internal/Camera_impl_zbk.h"
#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/Handle.h"
#include "platform/WipeOnExit.h"

namespace zembrak::CameraAPI {

namespace {

// Upper limit for the handle-and-mode form of Connect; the form with credentials tries once.
constexpr int kConnectAttempts = 3;

// ZBK cameras are driven by their own implementation over the command client.
std::unique_ptr<Camera_impl_base> MakeZBKImplementation() {
    return std::make_unique<Camera_impl_zbk>();
}

// Relies on the enum being contiguous: 0 (AM_UNKNOWN) to 4 (AM_EXCLUSIVE) pass, while a cast value
// such as 5 or -1 does not.
bool ValidAccessMode(AccessMode mode) {
    return mode >= AM_UNKNOWN && mode <= AM_EXCLUSIVE;
}

bool ValidBufferMode(BufferMode mode) {
    return mode == BM_DIRECT || mode == BM_BUFFERED;
}

// The operation on the implementation in place, held for the call; ZBK_ERROR_FAILED without one. No
// exception leaves: an Error is the only answer a caller of these operations is prepared for.
template <class Operation>
Error WithImplementation(CameraImplSlot& slot, Operation&& operation) {
    try {
        // The Use has to live until the operation has returned, because Disconnect waits for calls
        // still inside before it frees the implementation.
        const CameraImplSlot::Use use = slot.Enter();
        return use ? operation(*use) : Error(ZBK_ERROR_FAILED);
    } catch (const Exception& e) {
        // Exception carries a library error code, which is passed on; other standard exceptions
        // have none, so they are logged and become ZBK_ERROR_FAILED.
        return e.Type();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera operation failed: %s\n", e.what());
        return ZBK_ERROR_FAILED;
    }
}

// Runs `attempt` between the slot's BeginConnect and EndConnect. A connection that failed leaves the
// camera without one: every later call answers as on a camera that was never connected, and nothing
// reaches the device.
template <class Attempt>
Error ConnectWith(CameraImplSlot& slot, Attempt&& attempt) {
    // Returning here skips EndConnect on purpose: it belongs to a BeginConnect that succeeded, and
    // this one was refused because another connect or disconnect is under way.
    if (!slot.BeginConnect()) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    // Owned locally while the attempt runs, so other threads cannot enter an implementation that
    // is only half connected.
    std::unique_ptr<Camera_impl_base> impl;
    Error result = ZBK_ERROR_FAILED;
    try {
        result = attempt(impl);
    } catch (const Exception& e) {
        result = e.Type();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera connect failed: %s\n", e.what());
        result = ZBK_ERROR_FAILED;
    }
    // The attempt may have stored an implementation before it failed. Dropping it here makes
    // EndConnect receive null.
    if (result != ZBK_OK) {
        impl.reset();
    }
    // EndConnect has to run after failures too, since it closes what BeginConnect opened. When it
    // refuses the result, even a successful attempt is reported as ZBK_ERROR_INVALID_OPERATION.
    return slot.EndConnect(std::move(impl)) ? result : Error(ZBK_ERROR_INVALID_OPERATION);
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
    return ConnectWith(*slot_, [&](std::unique_ptr<Camera_impl_base>& impl) {
        const InterfaceType type = handle->GetInterfaceType();
        // Set before the attempt, so the slot knows the type even if connecting then fails.
        slot_->SetType(type);
        impl = type == ZBK ? MakeZBKImplementation() : std::make_unique<Camera_impl>();
        if (!impl) {
            return Error(ZBK_ERROR_NOT_IMPLEMENTED);
        }
        Error result = ZBK_ERROR_FAILED;
        // Cancellation is checked before each try, so a Disconnect from another thread prevents
        // further tries but does not cut short the one that is running. Cancelled before the first
        // try, the result stays ZBK_ERROR_FAILED.
        for (int attempt = 0; attempt < kConnectAttempts && !slot_->ConnectCancelled(); ++attempt) {
            result = impl->Connect(handle, mode);
            if (result == ZBK_OK) {
                break;
            }
        }
        return result;
    });
}

// Connects with user name and password, always asking for AM_CONTROL. Unlike the other form it
// uses Camera_impl whatever the handle's type; that class itself refuses types other than JWD and
// HXS.
Error Camera::Connect(Handle* handle, const char* user, const char* password) {
    if (handle == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    if (user == nullptr || password == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const Error result = ConnectWith(*slot_, [&](std::unique_ptr<Camera_impl_base>& impl) {
        auto credentials = std::make_unique<Camera_impl>();
        std::string passwordText = password;
        // Declared after passwordText, so it is destroyed first and can still reach the string. It
        // matters most when the connect was cancelled and the text was never moved on.
        const platform::WipeOnExit wipe{&passwordText};
        const Error connected =
            slot_->ConnectCancelled()
                ? Error(ZBK_ERROR_INVALID_OPERATION)
                : credentials->Connect(handle, AM_CONTROL, std::string(user), std::move(passwordText));
        // Handed over even after a failure; ConnectWith discards it when the result is not ZBK_OK.
        impl = std::move(credentials);
        return connected;
    });
    // Here the type is recorded after success, so a failed login leaves the earlier type in place.
    if (result == ZBK_OK) {
        slot_->SetType(handle->GetInterfaceType());
    }
    return result;
}

Error Camera::Disconnect() {
    return slot_->Disconnect();
}

bool Camera::IsConnected() {
    try {
        const CameraImplSlot::Use use = slot_->Enter();
        // An empty slot gives false before the implementation is asked, so a disconnected camera
        // is not an error here.
        return use && use->IsConnected();
    } catch (const std::exception&) {
        return false;
    }
}

InterfaceType Camera::GetInterfaceType() {
    return slot_->Type();
}

Error Camera::Start() {
    return WithImplementation(*slot_, [](Camera_impl_base& impl) { return impl.Start(); });
}

Error Camera::Start(unsigned int stream) {
    return WithImplementation(*slot_, [stream](Camera_impl_base& impl) { return impl.Start(stream); });
}

Error Camera::Stop() {
    return WithImplementation(*slot_, [](Camera_impl_base& impl) { return impl.Stop(); });
}

Error Camera::Stop(unsigned int stream) {
    return WithImplementation(*slot_, [stream](Camera_impl_base& impl) { return impl.Stop(stream); });
}

Error Camera::GetImage(Image* image, unsigned int timeout) {
    // Checked before the slot is entered, so a null image gives ZBK_ERROR_INVALID_ARGUMENT even on
    // an unconnected camera.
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
    // A null buffer is accepted with length 0, where there is nothing to copy.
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
    // Checks the mode alone; the lower limit for numBuffers is left to the implementation.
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
    try {
        const CameraImplSlot::Use use = slot_->Enter();
        // The pointer outlives the Use that protected the call, so the caller must not hold on to
        // it across a reload or disconnect.
        return use ? use->GetXML(reload) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace zembrak::CameraAPI
