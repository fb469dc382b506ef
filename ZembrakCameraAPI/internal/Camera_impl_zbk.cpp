#include "ZembrakCameraAPI/internal/Camera_impl_zbk.h"

#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/internal/CallbackWorker.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "ZembrakCameraAPI/internal/ZBKFrameMetadata.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/HandleTable.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zbk/DataStreamZBK.h"
#include "gentl/zbk/PortZBK.h"
#include "gentl/zbk/ZBKRegisterDescription.h"
#include "platform/Clock.h"
#include "platform/MutexLock.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

namespace {

constexpr uint64_t kStreamIdSize = 256;
constexpr int32_t kUnknownModelType = 255;
constexpr int32_t kZBKPortTag = static_cast<int32_t>(TAG_PORT) + FAMILY_ZBK;
constexpr int32_t kZBKStreamTag = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_ZBK;

// The module under a handle, held, when it has the given tag; empty otherwise. The one place the camera
// layer reaches past the entry points (see gentl/core/GenTLAPI.h): a ZBK camera's frames come through its
// command client, which no entry point offers.
ModuleRef ModuleWithTag(uint64_t handle, int32_t tag) {
    ModuleRef held = HandleTable::Instance().Lookup(handle);
    return held && held->Tag() == tag ? std::move(held) : ModuleRef();
}

}  // namespace

Camera_impl_zbk::Camera_impl_zbk() = default;

Camera_impl_zbk::~Camera_impl_zbk() {
    Disconnect();
}

Error Camera_impl_zbk::Connect(Handle*, AccessMode, std::string, std::string) {
    return ZBK_ERROR_INVALID_HANDLE;
}

Error Camera_impl_zbk::Connect(Handle* handle, AccessMode mode) {
    if (handle == nullptr || handle->GetDescriptor() == nullptr || handle->GetInterfaceHandle() == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    // A new attempt on an object that is still connected starts from a closed device.
    Disconnect();
    acquisition_.Reset();
    const auto interfaceHandle = reinterpret_cast<uint64_t>(handle->GetInterfaceHandle());
    const auto* deviceId = static_cast<const char*>(handle->GetDescriptor());

    const platform::MutexLock control(acquisition_.Control());
    model_ = handle->GetModelName();
    int32_t rc = IFOpenDevice(interfaceHandle, deviceId, static_cast<uint32_t>(mode), &device_);
    if (rc != GC_ERR_SUCCESS) {
        device_ = 0;
        return rc == GC_ERR_ACCOUNT_NOT_CREATED ? ZBK_ERROR_ACCOUNT_NOT_CREATED : ZBK_ERROR_FAILED_TO_OPEN;
    }
    rc = DevGetPort(device_, &port_);
    if (rc == GC_ERR_SUCCESS) {
        portRef_ = ModuleWithTag(port_, kZBKPortTag);
    }
    portObject_ = static_cast<PortZBK*>(portRef_.get());
    if (portObject_ == nullptr) {
        DisconnectLocked();
        return ZBK_ERROR_FAILED_TO_GET_PORT;
    }
    std::array<char, kStreamIdSize> id{};
    uint64_t size = id.size();
    rc = DevGetDataStreamID(device_, 0, id.data(), &size);
    id.back() = '\0';
    if (rc == GC_ERR_SUCCESS) {
        rc = DevOpenDataStream(device_, id.data(), &stream_);
    }
    if (rc == GC_ERR_SUCCESS) {
        streamRef_ = ModuleWithTag(stream_, kZBKStreamTag);
    }
    streamObject_ = static_cast<DataStreamZBK*>(streamRef_.get());
    if (streamObject_ == nullptr) {
        DisconnectLocked();
        return ZBK_ERROR_FAILED_TO_GET_STREAM;
    }
    std::string text;
    const Error result = ReadXML(text, true);
    if (result != ZBK_OK) {
        DisconnectLocked();
    }
    return result;
}

Error Camera_impl_zbk::Disconnect() {
    StopHeartbeat();
    EndFetches();
    const platform::MutexLock control(acquisition_.Control());
    if (startedHere_) {
        // As a Stop would: the camera hears its stop command before the frame channel closes with the
        // device.
        SendStopCommand();
    }
    DisconnectLocked();
    return ZBK_OK;
}

void Camera_impl_zbk::DisconnectLocked() {
    acquisition_.Clear();
    startedHere_ = false;
    if (stream_ != 0) {
        DSStopAcquisition(stream_);
    }
    // Let go first: closing the device waits for every reference to its port and stream.
    portObject_ = nullptr;
    streamObject_ = nullptr;
    portRef_.Reset();
    streamRef_.Reset();
    // Closing the device deletes its port and stream and takes their handles out of the table.
    if (device_ != 0) {
        DevClose(device_);
    }
    device_ = 0;
    port_ = 0;
    stream_ = 0;
    model_.clear();
    {
        const platform::MutexLock guard(descriptionLock_);
        description_.clear();
    }
    nodeMaps_.Release();
}

bool Camera_impl_zbk::IsConnected() {
    return portObject_ != nullptr && portObject_->Client().IsConnected();
}

Error Camera_impl_zbk::Start(unsigned int) {
    return Start();
}

Error Camera_impl_zbk::Start() {
    const uint64_t since = acquisition_.StartMark();
    const platform::MutexLock control(acquisition_.Control());
    if (!acquisition_.BeginStart()) {
        return ZBK_ERROR_ALREADY_STARTED;
    }
    if (stream_ == 0 || acquisition_.Interrupted()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    // The generated description has neither a payload size nor start and stop commands, so this reads
    // and runs nothing on the camera; a description of another kind would be served all the same.
    std::shared_ptr<AcquisitionNodeMap> nodeMap;
    try {
        nodeMap = nodeMaps_.Current();
        (void)nodeMap->ReadStartSettings(false);
    } catch (const Exception& e) {
        return e.Type();
    }
    if (acquisition_.Stopped(since)) {
        return ZBK_ERROR_FAILED_TO_START;
    }
    // A Stop called before this Start may still wait for the GetImage calls of the last acquisition to
    // leave (it takes the control lock only then): they are ended and gone before the frame channel opens
    // again, so that none of them fetches from this acquisition or is counted in its statistics. A fetch
    // cancelled here stays cancelled until the channel opens.
    EndWaits();
    startedHere_ = true;
    if (DSStartAcquisition(stream_) != GC_ERR_SUCCESS) {
        return ZBK_ERROR_FAILED_TO_OPEN;
    }
    if (!nodeMap->Command("AcquisitionStart")) {
        DSStopAcquisition(stream_);
        return ZBK_ERROR_FAILED_TO_START;
    }
    // A Stop that came meanwhile waits for the control lock and closes the frame channel after this.
    return acquisition_.MarkStarted(since) ? ZBK_OK : ZBK_ERROR_FAILED_TO_START;
}

Error Camera_impl_zbk::Stop(unsigned int) {
    return Stop();
}

Error Camera_impl_zbk::Stop() {
    EndFetches();
    const platform::MutexLock control(acquisition_.Control());
    // A Start that came in between has run; it is stopped with the rest.
    EndFetches();
    if (stream_ == 0) {
        return ZBK_OK;
    }
    SendStopCommand();
    DSStopAcquisition(stream_);
    startedHere_ = false;
    return ZBK_OK;
}

void Camera_impl_zbk::SendStopCommand() {
    if (!IsConnected()) {
        return;
    }
    try {
        // Closing the frame channel matters more than the camera's own stop command.
        (void)nodeMaps_.Current()->Command("AcquisitionStop");
    } catch (const Exception&) {
        // The description does not load: there is no command to send.
    }
}

void Camera_impl_zbk::EndFetches() {
    acquisition_.RequestStop();
    EndWaits();
}

void Camera_impl_zbk::EndWaits() {
    acquisition_.EndWaits([this] {
        if (portObject_ != nullptr) {
            portObject_->Client().CancelFetch();
        }
    });
}

Error Camera_impl_zbk::GetImage(unsigned int, Image* image, unsigned int timeout) {
    return GetImage(image, timeout);
}

Error Camera_impl_zbk::GetImage(Image* image, unsigned int timeout) {
    if (streamObject_ == nullptr) {
        return ZBK_ERROR_NOT_OPENED;
    }
    if (image == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const platform::Deadline deadline(
        std::chrono::milliseconds(std::min<unsigned int>(timeout, std::numeric_limits<int32_t>::max())));
    // Until this call has left, a Stop keeps the frame channel open; it ends the fetch instead.
    StreamAcquisition::Waiter fetching;
    if (acquisition_.Enter(fetching, [] {}) != StreamAcquisition::Entry::kEntered) {
        return ZBK_ERROR_FAILED;
    }
    // The client keeps one frame: the next fetch waits until this call has copied it out, but no longer
    // than this call's own time-out. A Stop ends the fetch in progress, and each waiter then finds the
    // stream stopped.
    if (!fetchTurn_.TryLockUntil(deadline.When())) {
        return ZBK_ERROR_FAILED;
    }
    const platform::TimedMutex::Hold turn(fetchTurn_, std::adopt_lock);
    if (!acquisition_.Started()) {
        return ZBK_ERROR_FAILED;
    }
    ZBKParsedHeader header;
    header.type = static_cast<int32_t>(ZBKFrameType::JPEG);
    const auto timeoutMs = static_cast<int32_t>(deadline.Remaining().count());
    if (streamObject_->FetchFrame(timeoutMs, header) != ZBKCommandResult::Success) {
        return ZBK_ERROR_FAILED;
    }
    const auto frame = streamObject_->Port()->Client().Frame();
    image->Create(static_cast<unsigned int>(frame.size()), kChunkSize, PT_JPEG);
    if (!frame.empty()) {
        std::memcpy(image->data, frame.data(), frame.size());
    }
    image->width = header.width;
    image->height = header.height;
    image->frame_num = static_cast<uint64_t>(static_cast<int64_t>(header.frameNumber));
    image->frame_type = FT_JPEG;
    image->trigger_source = FrameTrigger(header.triggerSource);

    std::array<uint8_t, ZBKFrameMetadata::kSize> block{};
    std::copy_n(image->chunk_data, block.size(), block.begin());
    ZBKFrameMetadata::Write(header, block);
    std::copy(block.begin(), block.end(), image->chunk_data);
    return ZBK_OK;
}

TriggerSource Camera_impl_zbk::FrameTrigger(int32_t headerTrigger) {
    auto& client = streamObject_->Port()->Client();
    ZBKTriggerSettings trigger = client.CachedGroup<ZBKTriggerSettings>().value;
    if (!client.CachedGroup<ZBKTriggerSettings>().valid && client.Get(trigger) != ZBKCommandResult::Success) {
        return TRIG_UNKNOWN;
    }
    if (trigger.mode == 0) {
        return TRIG_NONE;
    }
    switch (headerTrigger) {
        case 0:
            return TRIG_HW;
        case 1:
            return TRIG_SW;
        default:
            return TRIG_UNKNOWN;
    }
}

Error Camera_impl_zbk::SetImageCallback(ImageCallback, void*) {
    return ZBK_OK;
}

Error Camera_impl_zbk::LoadXMLFile(std::string&, std::string) {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

char* Camera_impl_zbk::GetXML(bool reload) {
    std::string text;
    if (ReadXML(text, reload) != ZBK_OK) {
        return nullptr;
    }
    const platform::MutexLock guard(descriptionLock_);
    return description_.empty() ? nullptr : description_.data();
}

Error Camera_impl_zbk::ReadXML(std::string& text, bool reload) {
    if (!reload) {
        const platform::MutexLock guard(descriptionLock_);
        if (!description_.empty()) {
            text = description_;
            return ZBK_OK;
        }
    }
    if (portObject_ == nullptr) {
        return ZBK_ERROR_NOT_OPENED;
    }
    const int32_t lens = portObject_->Client().LensType();
    const int32_t sensor = portObject_->Client().SensorType();
    if (lens == kUnknownModelType || sensor == kUnknownModelType) {
        return ZBK_ERROR_NOT_OPENED;
    }
    const std::string generated = ZBKRegisterDescription::ForLens(lens, sensor);
    if (generated.empty()) {
        return ZBK_ERROR_FAILED_TO_LOAD_XML;
    }
    tinyxml2::XMLDocument check;
    check.Parse(generated.c_str(), generated.size());
    if (check.Error()) {
        std::printf("xml parse error - %s\n", check.ErrorStr());
        std::fflush(stdout);
        return ZBK_ERROR_XML_PARSE_ERROR;
    }
    text = generated;
    {
        const platform::MutexLock guard(descriptionLock_);
        description_ = generated;
    }
    nodeMaps_.Forget();
    return ZBK_OK;
}

Error Camera_impl_zbk::ReadRegister(unsigned int address, unsigned int* value) {
    if (value == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (port_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    uint64_t size = sizeof *value;
    return GenTLErrorMap::ZBKRegisterAccess(GCReadPort(port_, address, value, &size));
}

Error Camera_impl_zbk::WriteRegister(unsigned int address, unsigned int value) {
    if (port_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    uint64_t size = sizeof value;
    return GenTLErrorMap::ZBKRegisterAccess(GCWritePort(port_, address, &value, &size));
}

Error Camera_impl_zbk::ReadMemory(unsigned int address, void* buffer, unsigned int length) {
    if (buffer == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (port_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    uint64_t size = length;
    return GenTLErrorMap::ZBKRegisterAccess(GCReadPort(port_, address, buffer, &size));
}

Error Camera_impl_zbk::WriteMemory(unsigned int address, void* buffer, unsigned int length) {
    if (buffer == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (port_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    uint64_t size = length;
    return GenTLErrorMap::ZBKRegisterAccess(GCWritePort(port_, address, buffer, &size));
}

// ---- heartbeat ----

Error Camera_impl_zbk::SetDeviceEventCallback(DeviceEventCallback callback, void* user) {
    if (portObject_ == nullptr || !portObject_->Client().IsConnected()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    return ReplaceHeartbeat(callback, user);
}

Error Camera_impl_zbk::ReplaceHeartbeat(DeviceEventCallback callback, void* user) {
    // The old thread ends before the new one starts. It is ended without the lock, since its callback may
    // be calling this very function; another caller may start a thread meanwhile, which is ended too.
    for (;;) {
        platform::PeriodicWorker previous;
        {
            const platform::MutexLock guard(heartbeatLock_);
            if (!heartbeat_.Joinable()) {
                if (callback == nullptr || portObject_ == nullptr) {
                    return callback == nullptr ? ZBK_OK : ZBK_ERROR_NOT_OPENED;
                }
                // The rounds get everything by value: after the disconnect callback they must not reach
                // into this object, which the callback may have deleted.
                PortZBK* port = portObject_;
                const bool started = heartbeat_.Start(
                    [port, callback, user](const platform::PeriodicWorker::Control& control) {
                        return Heartbeat(*port, control, callback, user);
                    },
                    // An application callback may reach a camera whose requests carry its session.
                    MarkCallbackThread, platform::PeriodicWorker::Stack::kWipe);
                return started ? ZBK_OK : ZBK_ERROR_FAILED;
            }
            previous = std::move(heartbeat_);
        }
        previous.Stop();
    }
}

void Camera_impl_zbk::StopHeartbeat() {
    // Registering no callback ends every thread, also one that another caller is starting meanwhile.
    ReplaceHeartbeat(nullptr, nullptr);
}

void Camera_impl_zbk::Interrupt() {
    if (portObject_ != nullptr) {
        portObject_->Client().InterruptFetch();
    }
    acquisition_.Interrupt();
    EndWaits();
}

platform::PeriodicWorker::Next Camera_impl_zbk::Heartbeat(PortZBK& port,
                                                          const platform::PeriodicWorker::Control& control,
                                                          DeviceEventCallback callback, void* user) {
    // The port outlives the worker: Disconnect ends the heartbeat before it closes the device, and a round
    // that reported the loss ends the worker right after the callback.
    std::string serial;
    if (port.Client().GetSerialNumber(serial) == ZBKCommandResult::Success) {
        return platform::PeriodicWorker::In(std::chrono::milliseconds(kHeartbeatPeriodMs));
    }
    if (!control.Stopping()) {
        char message[] = "Device Disconnected";
        callback(SL_ERROR, ZBK_DEVICE_DISCONNECTED, message, user);
    }
    return std::nullopt;
}

// ---- operations without a meaning for ZBK cameras ----

Error Camera_impl_zbk::SetBufferMode(BufferMode, int) {
    return ZBK_OK;
}

Error Camera_impl_zbk::GetBufferMode(BufferMode&, int&) {
    return ZBK_OK;
}

Error Camera_impl_zbk::UpdateFirmware(unsigned char*, int) {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error Camera_impl_zbk::Reserved1() {
    return ZBK_OK;
}

Error Camera_impl_zbk::Reserved2() {
    return ZBK_OK;
}

Error Camera_impl_zbk::GetStatistics(Statistics&) {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error Camera_impl_zbk::GetNumDataStreams(unsigned int* count) {
    if (count == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    *count = 1;
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
