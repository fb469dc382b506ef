/*
 * Opens and closes a device of the transport layer, obtains its description and passes register,
 * memory and statistics requests to it. Both forms of Connect check the handle, drop any earlier
 * connection, open the device, its port and its streams, and end by reading the description; a
 * failure after the device is open closes it again. ReadXML fetches the description through
 * ReadMemory and, like LoadXMLFile, hands the text to HoldDescription. Disconnect must end the
 * event thread and the streams before ReleaseDevice forgets the handles they work with.
 */
#include "ZembrakCameraAPI/internal/Camera_impl.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/internal/Camera_impl_Helpers.h"
#include "ZembrakCameraAPI/internal/DescriptionArchive.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterGEV.h"
#include "ZembrakCameraAPI/internal/FirmwareUpdaterZU3.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "platform/MutexLock.h"
#include "platform/WipeOnExit.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

using CameraImplHelpers::DeviceTLType;

namespace {

constexpr const char* kSourceId = "ZembrakCameraAPI\\Camera_impl";
constexpr std::size_t kStreamIdSize = 1024;
constexpr uint32_t kXMLChunk = 256;
constexpr uint32_t kXMLChunkHTTPS = 1024;
constexpr uint32_t kXMLSpare = 1024;
constexpr int kXMLMaxReadFailures = 10;
// A description archive beyond this is not a description; refuse it before allocating.
constexpr uint64_t kMaxDescriptionSize = 64ull * 1024 * 1024;

// The interface that a device handle to connect to was found on.
ErrorType InterfaceOf(const Handle* handle, uint64_t& interfaceHandle) {
    // The descriptor is the device ID text that both forms of Connect pass on when they open the
    // device, so a handle without one cannot be used.
    if (handle == nullptr || handle->GetDescriptor() == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    interfaceHandle = reinterpret_cast<uint64_t>(handle->GetInterfaceHandle());
    return interfaceHandle == 0 ? ZBK_ERROR_FAILED_TO_GET_HANDLE : ZBK_OK;
}

}  // namespace

Camera_impl::Camera_impl()
    : gevUpdater_(std::make_unique<FirmwareUpdaterGEV>()),
      zu3Updater_(std::make_unique<FirmwareUpdaterZU3>()) {
    // The updaters are this camera's: they queue messages only within its UpdateFirmware.
    const auto queued = [this] {
        // The flag is set before the wake, so that the event thread finds it set when it looks.
        firmwareQueued_.store(true);
        WakeEventThread();
    };
    gevUpdater_->SetMessageListener(queued);
    zu3Updater_->SetMessageListener(queued);
}

Camera_impl::~Camera_impl() {
    Disconnect();
    // Without a device nothing above had to end them.
    StopEventThread();
    bool counted = false;
    EndImageThread(RequestStop(0, counted), counted);
}

void Camera_impl::ReleaseDevice() {
    // A failed connect also ends here with the device only partly opened, so the port and the
    // streams may still be missing.
    if (device_ != 0) {
        DevClose(device_);
        device_ = 0;
    }
    port_ = 0;
    streams_.clear();
    {
        // The text and its flag change together under the lock, while IsConnected and Disconnect
        // read the flag alone without it.
        const platform::MutexLock guard(descriptionLock_);
        description_.reset();
        hasDescription_.store(false);
    }
    nodeMaps_.Release();
    // Closing the device ended every stream with it. Their handles are gone from the table and may be
    // handed to other modules, so none of them may be used again.
    for (StreamState& state : acquisition_) {
        // For each stream the control lock is taken first and the state lock inside it; both are
        // released before the next stream's turn.
        const platform::MutexLock control(state.acquisition.Control());
        state.acquisition.Clear();
        const platform::MutexLock guard(state.acquisition.Lock());
        state.event = 0;
        state.buffers.clear();
        state.running = false;
        state.spare = {};
    }
    tlType_.clear();
    const platform::MutexLock guard(eventLock_);
    errorEvent_ = 0;
}

ErrorType Camera_impl::OpenChannels(uint64_t interfaceHandle, const char* deviceId, AccessMode mode) {
    int32_t rc = IFOpenDevice(interfaceHandle, deviceId, static_cast<uint32_t>(mode), &device_);
    if (rc != GC_ERR_SUCCESS) {
        // A zero handle keeps a later ReleaseDevice from closing a device that never opened.
        device_ = 0;
        return GenTLErrorMap::DeviceOpen(rc);
    }
    rc = DevGetPort(device_, &port_);
    uint32_t count = 0;
    if (rc == GC_ERR_SUCCESS) {
        rc = DevGetNumDataStreams(device_, &count);
    }
    // The first error ends the loop and reaches the common cleanup below. At most kStreamSlots
    // streams are opened: of a camera with 20 streams, streams 0 to 15.
    for (uint32_t i = 0; rc == GC_ERR_SUCCESS && i < count && i < kStreamSlots; ++i) {
        char id[kStreamIdSize] = {};
        uint64_t size = sizeof id;
        rc = DevGetDataStreamID(device_, i, id, &size);
        // Ends the text inside the array even if the call filled all of it.
        id[sizeof id - 1] = '\0';
        uint64_t stream = 0;
        if (rc == GC_ERR_SUCCESS) {
            rc = DevOpenDataStream(device_, id, &stream);
        }
        if (rc == GC_ERR_SUCCESS) {
            streams_.push_back(stream);
        }
    }
    if (rc != GC_ERR_SUCCESS) {
        ReleaseDevice();
        return GenTLErrorMap::DeviceOpen(rc);
    }
    return ZBK_OK;
}

Error Camera_impl::ReadDescriptionOrRelease() {
    tlType_ = DeviceTLType(device_);
    std::string text;
    const Error result = ReadXML(text, true);
    // HoldDescription stores the text before it parses it, so a parse error arrives here with
    // hasDescription_ already set. The release clears it again together with the device.
    if (result != ZBK_OK) {
        ReleaseDevice();
    }
    return result;
}

Error Camera_impl::Connect(Handle* handle, AccessMode mode) {
    uint64_t interfaceHandle = 0;
    // The handle is checked before the Disconnect below, so a bad handle leaves an existing
    // connection untouched.
    if (const ErrorType found = InterfaceOf(handle, interfaceHandle); found != ZBK_OK) {
        return found;
    }
    // A new attempt on an object that is still connected starts from a closed device.
    Disconnect();
    // An Interrupt that ended the previous connection would otherwise still refuse Starts and
    // waits on this one.
    ResetInterruption();
    const auto* deviceId = static_cast<const char*>(handle->GetDescriptor());
    if (const ErrorType opened = OpenChannels(interfaceHandle, deviceId, mode); opened != ZBK_OK) {
        return opened;
    }
    return ReadDescriptionOrRelease();
}

Error Camera_impl::Connect(Handle* handle, AccessMode mode, std::string user, std::string password) {
    const platform::WipeOnExit wipe{&password};
    uint64_t interfaceHandle = 0;
    if (const ErrorType found = InterfaceOf(handle, interfaceHandle); found != ZBK_OK) {
        return found;
    }
    // Only these two interface types are opened with credentials. Others are refused while an
    // earlier connection is still in place.
    if (handle->GetInterfaceType() != JWD && handle->GetInterfaceType() != HXS) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    Disconnect();
    ResetInterruption();
    const auto* deviceId = static_cast<const char*>(handle->GetDescriptor());
    int32_t rc = IFOpenDeviceWithCredentials(interfaceHandle, deviceId, static_cast<uint32_t>(mode), &device_,
                                             user.c_str(), password.c_str());
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 230, rc);
        device_ = 0;
        // A user ID or password that the camera's requests cannot carry is refused before any request.
        return rc == GC_ERR_INVALID_PARAMETER ? ZBK_ERROR_INVALID_ARGUMENT : ZBK_ERROR_FAILED_TO_OPEN;
    }
    rc = DevGetPort(device_, &port_);
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 237, rc);
        ReleaseDevice();
        return ZBK_ERROR_FAILED_TO_GET_PORT;
    }
    char id[256] = {};
    uint64_t size = sizeof id;
    // Only stream 0 is opened on this path, whereas OpenChannels opens every stream up to the slot
    // limit.
    rc = DevGetDataStreamID(device_, 0, id, &size);
    id[sizeof id - 1] = '\0';
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 246, rc);
        ReleaseDevice();
        return ZBK_ERROR_FAILED_TO_GET_STREAM;
    }
    uint64_t stream = 0;
    rc = DevOpenDataStreamWithCredentials(device_, id, &stream, user.c_str(), password.c_str());
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 261, rc);
        ReleaseDevice();
        return ZBK_ERROR_HTTPS_STREAM_OPEN;
    }
    streams_.push_back(stream);
    return ReadDescriptionOrRelease();
}

Error Camera_impl::Disconnect() {
    // Both are tested because LoadXMLFile can hold a description with no device open; that text is
    // still dropped by the release below.
    if (!hasDescription_.load() && device_ == 0) {
        return ZBK_OK;
    }
    // The event thread may be waiting on the device's error event, so it has to end before the
    // device is closed.
    StopEventThread();
    // Every stream stops as a Stop stops it (its pending GetImage calls ended before the device deletes
    // what they wait on), and the camera is told to stop, after the last stream that ran, before the
    // device gives up control.
    for (unsigned s = 0; s < kStreamSlots; ++s) {
        // The result is dropped: a stream that fails to stop keeps neither the other streams nor
        // the device from being released.
        StopStream(s, StopCommand::kWhenStartedHere);
    }
    ReleaseDevice();
    return ZBK_OK;
}

bool Camera_impl::IsConnected() {
    // A camera reported lost counts as not connected at once, although its handles and description
    // stay until Disconnect.
    return hasDescription_.load() && !DeviceLost();
}

void Camera_impl::Interrupt() {
    for (unsigned s = 0; s < kStreamSlots; ++s) {
        // The stream's own Interrupt comes first in the condition so that it runs for each slot,
        // opened or not. The size test guards only the handle lookup: with two streams open, slots
        // 2 to 15 are marked but never index streams_.
        if (acquisition_[s].acquisition.Interrupt() && s < streams_.size()) {
            DSAbortStart(streams_[s]);
        }
        WakeWaiters(s);
    }
}

void Camera_impl::ResetInterruption() {
    for (StreamState& state : acquisition_) {
        state.acquisition.Reset();
    }
}

bool Camera_impl::DeviceLost() const {
    if (device_ == 0) {
        return false;
    }
    uint8_t lost = 0;
    int32_t type = 0;
    uint64_t size = sizeof lost;
    // A query that fails counts as not lost, so only a clear answer from the device ends the
    // connection.
    return DevGetInfo(device_, DEVICE_INFO_LOST, &type, &lost, &size) == GC_ERR_SUCCESS && lost != 0;
}

ErrorType Camera_impl::HoldDescription(const std::string& text) {
    // The copy is made before the lock is taken, so readers wait only for the pointer swap. It
    // includes the terminating zero, which ReadXML and the users of GetXML rely on.
    auto held = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(held.get(), text.c_str(), text.size() + 1);
    {
        const platform::MutexLock guard(descriptionLock_);
        description_ = std::move(held);
        hasDescription_.store(true);
    }
    // The cached node map belongs to the replaced text, so it is dropped even when the new text
    // turns out not to parse.
    nodeMaps_.Forget();
    tinyxml2::XMLDocument check;
    check.Parse(text.c_str(), text.size());
    if (check.Error()) {
        const char* reason = check.ErrorStr();
        std::printf("xml parse error - %s\n", reason != nullptr ? reason : "");
        return ZBK_ERROR_XML_PARSE_ERROR;
    }
    return ZBK_OK;
}

Error Camera_impl::ReadXML(std::string& text, bool reload) {
    // Without a reload a held text is copied out under the lock and the device is not asked. With
    // none held, the call goes on to read the device.
    if (!reload) {
        const platform::MutexLock guard(descriptionLock_);
        if (description_ != nullptr) {
            text = description_.get();
            return ZBK_OK;
        }
    }
    uint64_t address = 0;
    uint64_t fileSize = 0;
    int32_t type = 0;
    uint64_t valueSize = sizeof address;
    // A failed query counts as zero. A zero address is accepted, a zero size is refused below.
    if (GCGetPortURLInfo(port_, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &valueSize) !=
        GC_ERR_SUCCESS) {
        address = 0;
    }
    valueSize = sizeof fileSize;
    if (GCGetPortURLInfo(port_, 0, URL_INFO_FILE_SIZE, &type, &fileSize, &valueSize) != GC_ERR_SUCCESS) {
        fileSize = 0;
    }
    const uint32_t start = static_cast<uint32_t>(address);
    const uint32_t size = static_cast<uint32_t>(fileSize);
    if (size == 0) {
        std::printf("xml address = %x, size = %x\n", start, size);
        return ZBK_ERROR_FAILED_TO_LOAD_XML;
    }
    // The camera states both numbers: the file must lie inside the 32-bit address space and be of a
    // size a description can have.
    if (size > kMaxDescriptionSize || uint64_t{start} + size > std::numeric_limits<uint32_t>::max()) {
        // Start 0xFFFFFF00 with size 0x200 ends here: the sum taken in 64 bits is 0x100000100,
        // while in 32 bits it would wrap to 0x100 and pass.
        std::printf("xml address = %x, size = %x\n", start, size);
        return ZBK_ERROR_FAILED_TO_LOAD_XML;
    }
    const std::string tlType = DeviceTLType(device_);
    const uint32_t chunk = (tlType == "JWD" || tlType == "HXS") ? kXMLChunkHTTPS : kXMLChunk;
    std::vector<uint8_t> raw(uint64_t{size} + kXMLSpare, 0);
    int failures = 0;
    // The offset moves only after a successful read, so a failed piece is read again. A file of
    // 600 bytes in chunks of 256 takes pieces of 256, 256 and 88.
    for (uint32_t offset = 0; offset < size;) {
        // The last piece stops at the file's end: a camera's readable memory may end there too.
        const uint32_t piece = std::min(chunk, size - offset);
        if (ReadMemory(start + offset, raw.data() + offset, piece) == ZBK_OK) {
            offset += piece;
            continue;
        }
        // Failures add up over the whole file and are not reset by a success: ten are retried, the
        // eleventh gives up.
        if (++failures > kXMLMaxReadFailures) {
            return ZBK_ERROR_FAILED_TO_LOAD_XML;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char fileName[512] = {};
    // One byte less than the array is offered, so the zero-filled last byte always ends the name.
    valueSize = sizeof fileName - 1;
    if (GCGetPortURLInfo(port_, 0, URL_INFO_FILENAME, &type, fileName, &valueSize) != GC_ERR_SUCCESS) {
        fileName[0] = '\0';
    }
    std::string extracted;
    const ErrorType unpacked = DescriptionArchive::ExtractDescription(
        fileName, std::span<const uint8_t>(raw.data(), size), extracted);
    if (unpacked != ZBK_OK) {
        return unpacked;
    }
    // The caller gets the text even when HoldDescription then reports that it does not parse.
    text = extracted;
    return HoldDescription(text);
}

// The returned text still belongs to the camera. The pointer is valid only until the description
// is replaced by a reload or LoadXMLFile, or dropped by a disconnect.
char* Camera_impl::GetXML(bool reload) {
    std::string text;
    if (ReadXML(text, reload) != ZBK_OK) {
        return nullptr;
    }
    const platform::MutexLock guard(descriptionLock_);
    return description_.get();
}

Error Camera_impl::LoadXMLFile(std::string& text, std::string name) {
    // The name becomes part of a path: one plain file name only.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return ZBK_ERROR_FAILED;
    }
    char exe[4096] = {};
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    // Keeps the executable's directory: for /opt/app/viewer and the name cam, the file is
    // /opt/app/camera_xml/cam.xml.
    path = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    path += "/camera_xml/" + name + ".xml";
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "r"); file != nullptr) {
        char block[1024];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            // Each block is cut at its first zero byte, so none gets into a text that is later
            // held and copied as a C string.
            content.append(block, strnlen(block, got));
        }
        std::fclose(file);
    }
    text = content;
    // A missing file, an unreadable one and an empty one all end here, with the caller's text
    // emptied and the held description unchanged.
    if (text.empty()) {
        return ZBK_ERROR_FAILED;
    }
    return HoldDescription(text);
}

Error Camera_impl::ReadRegister(unsigned int address, unsigned int* value) {
    if (value == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    uint32_t bytes = 0;
    uint64_t size = sizeof bytes;
    const int32_t rc = GCReadPort(port_, address, &bytes, &size);
    if (rc == GC_ERR_SUCCESS) {
        *value = bytes;
    }
    return GenTLErrorMap::RegisterAccess(rc);
}

Error Camera_impl::WriteRegister(unsigned int address, unsigned int value) {
    uint64_t size = sizeof value;
    return GenTLErrorMap::RegisterAccess(GCWritePort(port_, address, &value, &size));
}

Error Camera_impl::ReadMemory(unsigned int address, void* buffer, unsigned int length) {
    // A null buffer is accepted only for a length of zero, where there is nothing to store.
    if (buffer == nullptr && length > 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    uint64_t size = length;
    return GenTLErrorMap::RegisterAccess(GCReadPort(port_, address, buffer, &size));
}

Error Camera_impl::WriteMemory(unsigned int address, void* buffer, unsigned int length) {
    if (buffer == nullptr && length > 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    uint64_t size = length;
    return GenTLErrorMap::RegisterAccess(GCWritePort(port_, address, buffer, &size));
}

Error Camera_impl::Reserved1() {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error Camera_impl::Reserved2() {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error Camera_impl::GetStatistics(Statistics& statistics) {
    // The figures come from stream 0 alone, so at least one stream must be open.
    if (streams_.empty()) {
        return ZBK_ERROR_FAILED;
    }
    const uint64_t stream = streams_[0];
    struct Field {
        int32_t command;
        void* target;
        uint64_t size;
    };
    // Each row's target and size must describe the same member, because the query writes through
    // an untyped pointer and knows its room only from the size.
    const Field fields[] = {
        {STREAM_INFO_FRAME_RATE, &statistics.frame_rate, sizeof statistics.frame_rate},
        {STREAM_INFO_DATA_RATE, &statistics.data_rate, sizeof statistics.data_rate},
        {STREAM_INFO_LATEST_IMAGE_SIZE, &statistics.latest_image_size, sizeof statistics.latest_image_size},
        {STREAM_INFO_STATUS_QUEUE, statistics.status_queue, sizeof statistics.status_queue},
        {STREAM_INFO_NUM_DELIVERED, &statistics.grabbed_images, sizeof statistics.grabbed_images},
        {STREAM_INFO_NUM_UNDERRUN, &statistics.missed_images, sizeof statistics.missed_images},
    };
    for (const Field& field : fields) {
        int32_t type = 0;
        uint64_t size = field.size;
        // The first failing query ends the call; members filled by earlier rows keep their new
        // values.
        if (DSGetInfo(stream, field.command, &type, field.target, &size) != GC_ERR_SUCCESS) {
            return ZBK_ERROR_FAILED;
        }
    }
    return ZBK_OK;
}

Error Camera_impl::GetNumDataStreams(unsigned int* count) {
    uint32_t n = 0;
    // The null test comes first, so the device is not asked without a place for the answer. The
    // count is the device's own and may exceed the number of streams opened here.
    if (count == nullptr || DevGetNumDataStreams(device_, &n) != GC_ERR_SUCCESS) {
        return ZBK_ERROR_FAILED;
    }
    *count = n;
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
