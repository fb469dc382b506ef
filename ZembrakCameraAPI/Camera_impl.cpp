/*
 * Drives a camera through the GenTL C interface: it opens the device and its streams, loads the
 * XML description, and moves frames from announced buffers into Image objects. Frames leave either
 * through GetImage or through a thread that calls the image callback; a second thread reports
 * device errors and firmware progress. acquisitionLock_ covers starting, stopping and waiting for
 * frames, callbackLock_ the image callback and the started flags' transitions, eventLock_ the
 * event thread. Stopping first clears the flags, then wakes waiters with EventKill until it gets
 * the acquisition lock, and last releases buffers.
 */
#include "ZembrakCameraAPI/Camera_impl.h"

#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>

#include "ZembrakCameraAPI/DescriptionArchive.h"
#include "ZembrakCameraAPI/FirmwareUpdaterGEV.h"
#include "ZembrakCameraAPI/FirmwareUpdaterZU3.h"
#include "ZembrakCameraAPI/GenTLErrorMap.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"
#include "gentl/impl/Buffer.h"
#include "gentl/impl/DataStream.h"
#include "gentl/impl/Device.h"
#include "gentl/impl/GenTLApi.h"
#include "gentl/impl/GenTLErrorCode.h"
#include "gentl/impl/GenTLTypes.h"
#include "gentl/impl/HandleTable.h"
#include "platform/WipeOnExit.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

namespace {

constexpr const char* kSourceId = "ZembrakCameraAPI\\Camera_impl";
constexpr std::size_t kStreamIdSize = 1024;
constexpr std::size_t kErrorEventSize = 1024;
constexpr uint32_t kXmlChunk = 256;
constexpr uint32_t kXmlChunkHttps = 1024;
// Zero bytes allocated behind the raw description; they are not part of what is unpacked.
constexpr uint32_t kXmlSpare = 1024;
// Counted over the whole file, not per piece: ten failed reads are tolerated, the eleventh gives
// up.
constexpr int kXmlMaxReadFailures = 10;
// A description archive beyond this is not a description; refuse it before allocating.
constexpr uint64_t kMaxDescriptionSize = 64ull * 1024 * 1024;
constexpr auto kFirstFrameWait = std::chrono::milliseconds(1000);
// Length of one wait in the callback threads, and so roughly how long they take to notice that
// they should end.
constexpr uint64_t kPollMs = 10;

// Builds the number from the highest byte down, independent of the host's byte order. Bytes 01 02
// followed by six zeros give 0x0201, which is 513.
uint64_t LittleEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// One numeric buffer field; 0 when the query fails.
template <class T>
T BufferValue(uint64_t stream, uint64_t buffer, int32_t command, T fallback = T{}) {
    T value{};
    int32_t type = 0;
    uint64_t size = sizeof value;
    // The caller's fallback is used on failure; it defaults to zero, but FillImage passes
    // FT_UNKNOWN and TRIG_UNKNOWN where zero would not say that the query failed.
    if (DSGetBufferInfo(stream, buffer, command, &type, &value, &size) != GC_ERR_SUCCESS) {
        return fallback;
    }
    return value;
}

// Reads the transport type that chooses the XML chunk size and the firmware updater. A failed
// query gives an empty string, which matches none of the names compared against.
std::string DeviceTLType(uint64_t device) {
    char text[32] = {};
    int32_t type = 0;
    uint64_t size = sizeof text;
    if (DevGetInfo(device, DEVICE_INFO_TLTYPE, &type, text, &size) != GC_ERR_SUCCESS) {
        return {};
    }
    // Guarantees termination even if the call filled the whole array.
    text[sizeof text - 1] = '\0';
    return text;
}

// One bit per stream slot; four slots, for instance, would give (1 << 4) - 1 = 0xF.
constexpr uint32_t kAllStreams = (uint32_t{1} << Camera_impl::kStreamSlots) - 1;
// How long a stopper gives the holder of the acquisition lock before it kills the new-buffer events
// again: a GetImage may have begun its wait just after the previous kill.
constexpr auto kWakeRetry = std::chrono::milliseconds(1);

// The argument must be below kStreamSlots; callers check that before building a mask.
uint32_t StreamBit(unsigned int stream) {
    return uint32_t{1} << stream;
}

// Copies a delivered buffer and its metadata into the image. False when the buffer's own description
// does not fit its memory: what fits is copied and the frame counts as incomplete.
bool FillImage(uint64_t stream, uint64_t buffer, Image& image, bool setCodedGeometry);

}  // namespace

Camera_impl::Camera_impl()
    : gevUpdater_(std::make_unique<FirmwareUpdaterGEV>()),
      zu3Updater_(std::make_unique<FirmwareUpdaterZU3>()) {}

// Disconnect returns early when there is neither device nor description, so both threads are ended
// again here. Repeating this after a full disconnect finds nothing left to end.
Camera_impl::~Camera_impl() {
    Disconnect();
    // Without a device nothing above had to end them.
    StopEventThread();
    MarkStopped(kAllStreams).End();
}

// Closes the device and forgets everything that depended on it, including the description. Once a
// stream has been started, the caller must hold the acquisition lock and have ended both threads,
// since they use handles that become invalid here.
void Camera_impl::ReleaseDevice() {
    if (device_ != 0) {
        DevClose(device_);
        device_ = 0;
    }
    port_ = 0;
    streams_.clear();
    description_.reset();
    // Closing the device ended every stream with it. Their handles are gone from the table and may be
    // handed to other modules, so none of them may be used again.
    for (unsigned s = 0; s < kStreamSlots; ++s) {
        started_[s].store(false);
        newBufferEvents_[s].store(0);
        buffers_[s].clear();
    }
    errorEvent_ = 0;
}

// Opens the device, its port and its data streams as one step: if any part fails, the device is
// closed again and no stream stays in streams_. Streams beyond kStreamSlots are not opened,
// because the per-stream arrays have no place for them.
ErrorType Camera_impl::OpenChannels(uint64_t interfaceHandle, const char* deviceId, AccessMode mode) {
    int32_t rc = IFOpenDevice(interfaceHandle, deviceId, static_cast<uint32_t>(mode), &device_);
    if (rc != GC_ERR_SUCCESS) {
        device_ = 0;
        return GenTLErrorMap::DeviceOpen(rc);
    }
    rc = DevGetPort(device_, &port_);
    uint32_t count = 0;
    if (rc == GC_ERR_SUCCESS) {
        rc = DevGetNumDataStreams(device_, &count);
    }
    // The loop condition includes rc, so the first failure ends it and the check below sees that
    // error.
    for (uint32_t i = 0; rc == GC_ERR_SUCCESS && i < count && i < kStreamSlots; ++i) {
        char id[kStreamIdSize] = {};
        uint64_t size = sizeof id;
        rc = DevGetDataStreamID(device_, i, id, &size);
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

// Opens the device and all its streams, then loads the description, without which the connection
// does not count. The handle's descriptor is used as the device ID. On failure after opening,
// everything is released again, so the object can be used for another attempt.
Error Camera_impl::Connect(Handle* handle, AccessMode mode) {
    if (handle == nullptr || handle->GetDescriptor() == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    const auto interfaceHandle = reinterpret_cast<uint64_t>(handle->GetInterfaceHandle());
    if (interfaceHandle == 0) {
        return ZBK_ERROR_FAILED_TO_GET_HANDLE;
    }
    // A new attempt on an object that is still connected starts from a closed device.
    Disconnect();
    const auto* deviceId = static_cast<const char*>(handle->GetDescriptor());
    if (const ErrorType opened = OpenChannels(interfaceHandle, deviceId, mode); opened != ZBK_OK) {
        return opened;
    }
    std::string text;
    // The text itself is not needed here; the call matters because it fills description_. Reload
    // is true so the description comes from this camera.
    const Error result = ReadXml(text, true);
    if (result != ZBK_OK) {
        ReleaseDevice();
    }
    return result;
}

// Opens the device and its first stream with user name and password, for JWD and HXS cameras. The
// password arrives by value, so this function owns a copy and wipes it on every way out. Each
// failing step has its own error code, and what was opened is closed again.
Error Camera_impl::Connect(Handle* handle, AccessMode mode, std::string user, std::string password) {
    const platform::WipeOnExit wipe{&password};
    if (handle == nullptr || handle->GetDescriptor() == nullptr) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    const auto interfaceHandle = reinterpret_cast<uint64_t>(handle->GetInterfaceHandle());
    if (interfaceHandle == 0) {
        return ZBK_ERROR_FAILED_TO_GET_HANDLE;
    }
    // Checked before Disconnect, so a handle of the wrong type leaves an existing connection
    // untouched.
    if (handle->GetInterfaceType() != JWD && handle->GetInterfaceType() != HXS) {
        return ZBK_ERROR_INVALID_HANDLE;
    }
    Disconnect();
    const auto* deviceId = static_cast<const char*>(handle->GetDescriptor());
    int32_t rc = IFOpenDeviceWithCredentials(interfaceHandle, deviceId, static_cast<uint32_t>(mode), &device_,
                                             user.c_str(), password.c_str());
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 230, rc);
        device_ = 0;
        return ZBK_ERROR_FAILED_TO_OPEN;
    }
    rc = DevGetPort(device_, &port_);
    if (rc != GC_ERR_SUCCESS) {
        std::printf("%s %d - error %d\n", kSourceId, 237, rc);
        ReleaseDevice();
        return ZBK_ERROR_FAILED_TO_GET_PORT;
    }
    // Stream 0 is the one stream this form opens, so start calls for other channels answer
    // ZBK_ERROR_INVALID_CHANNEL_NUMBER.
    char id[256] = {};
    uint64_t size = sizeof id;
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
    std::string text;
    const Error result = ReadXml(text, true);
    if (result != ZBK_OK) {
        ReleaseDevice();
    }
    return result;
}

Error Camera_impl::Disconnect() {
    // Makes a repeated call harmless to the caller: with nothing connected it answers ZBK_OK.
    if (description_ == nullptr && device_ == 0) {
        return ZBK_OK;
    }
    // Comes first because unregistering the error event needs the device still open.
    StopEventThread();
    // Every stream's pending GetImage is ended too: closing the device deletes the streams it waits on.
    CallbackWorker imageThread = MarkStopped(kAllStreams);
    const auto lock = LockAcquisitionWaking(kAllStreams);
    // The thread copies frames out of the announced buffers, so it has to end before
    // StopStreamLocked revokes them.
    imageThread.End();
    // Other streams end with the device.
    StopStreamLocked(0);
    ReleaseDevice();
    return ZBK_OK;
}

bool Camera_impl::IsConnected() {
    return description_ != nullptr && !DeviceLost();
}

// Asks the device object behind the handle whether the connection broke. Without a device, or when
// the handle is no longer in the table, the answer is false, so false does not mean that a camera
// is connected.
bool Camera_impl::DeviceLost() const {
    if (device_ == 0) {
        return false;
    }
    const auto* device = dynamic_cast<const Device*>(HandleTable::Instance().Lookup(device_));
    return device != nullptr && device->IsLost();
}

// Keeps the text as the current description and checks that it is well-formed XML. The old buffer
// is freed, which ends the life of any pointer that GetXML returned earlier.
ErrorType Camera_impl::HoldDescription(const std::string& text) {
    description_ = std::make_unique<char[]>(text.size() + 1);
    // size() + 1 includes the terminating zero, as GetXML hands the buffer out as a C string.
    std::memcpy(description_.get(), text.c_str(), text.size() + 1);
    tinyxml2::XMLDocument check;
    check.Parse(text.c_str(), text.size());
    if (check.Error()) {
        const char* reason = check.ErrorStr();
        std::printf("xml parse error - %s\n", reason != nullptr ? reason : "");
        return ZBK_ERROR_XML_PARSE_ERROR;
    }
    return ZBK_OK;
}

// Returns the held description, or fetches it: ask the port for the file's address and size, read
// it piece by piece, unpack it and store the result through HoldDescription. The text parameter is
// set once unpacking has succeeded.
Error Camera_impl::ReadXml(std::string& text, bool reload) {
    if (description_ != nullptr && !reload) {
        text = description_.get();
        return ZBK_OK;
    }
    uint64_t address = 0;
    uint64_t fileSize = 0;
    int32_t type = 0;
    uint64_t valueSize = sizeof address;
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
    // A failed size query was turned into 0 above, so this covers both a missing answer and an
    // empty file.
    if (size == 0) {
        std::printf("xml address = %x, size = %x\n", start, size);
        return ZBK_ERROR_FAILED_TO_LOAD_XML;
    }
    // The camera states both numbers: the file must lie inside the 32-bit address space and be of a
    // size a description can have.
    if (size > kMaxDescriptionSize || uint64_t{start} + size > std::numeric_limits<uint32_t>::max()) {
        std::printf("xml address = %x, size = %x\n", start, size);
        return ZBK_ERROR_FAILED_TO_LOAD_XML;
    }
    const std::string tlType = DeviceTLType(device_);
    // JWD and HXS cameras are read in pieces of 1024 bytes, others in 256.
    const uint32_t chunk = (tlType == "JWD" || tlType == "HXS") ? kXmlChunkHttps : kXmlChunk;
    std::vector<uint8_t> raw(uint64_t{size} + kXmlSpare, 0);
    int failures = 0;
    // The offset advances after a successful read alone, so a failed piece is tried again at the
    // same place. A file of 600 bytes in chunks of 256 is read as 256, 256 and 88.
    for (uint32_t offset = 0; offset < size;) {
        // The last piece stops at the file's end: a camera's readable memory may end there too.
        const uint32_t piece = std::min(chunk, size - offset);
        if (ReadMemory(start + offset, raw.data() + offset, piece) == ZBK_OK) {
            offset += piece;
            continue;
        }
        if (++failures > kXmlMaxReadFailures) {
            return ZBK_ERROR_FAILED_TO_LOAD_XML;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char fileName[512] = {};
    // One byte is kept back so the zero-filled array stays terminated whatever length is returned.
    valueSize = sizeof fileName - 1;
    if (GCGetPortURLInfo(port_, 0, URL_INFO_FILENAME, &type, fileName, &valueSize) != GC_ERR_SUCCESS) {
        fileName[0] = '\0';
    }
    std::string extracted;
    // The span ends at the stated size, leaving out the spare bytes. The file name goes along with
    // the data; it is empty if the query failed.
    const ErrorType unpacked = DescriptionArchive::ExtractDescription(
        fileName, std::span<const uint8_t>(raw.data(), size), extracted);
    if (unpacked != ZBK_OK) {
        return unpacked;
    }
    text = extracted;
    return HoldDescription(text);
}

char* Camera_impl::GetXML(bool reload) {
    std::string text;
    if (ReadXml(text, reload) != ZBK_OK) {
        return nullptr;
    }
    // Points to the member buffer, not to the local text, so it stays valid until the description
    // is replaced or released.
    return description_.get();
}

// Loads a description from the camera_xml directory next to the running program instead of from
// the camera. A program at /opt/app/tool asked for "cam" reads /opt/app/camera_xml/cam.xml.
Error Camera_impl::LoadXmlFile(std::string& text, std::string name) {
    // The name becomes part of a path: one plain file name only.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return ZBK_ERROR_FAILED;
    }
    char exe[4096] = {};
    // readlink does not terminate its result, so the string below is built from the returned
    // length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    path = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    path += "/camera_xml/" + name + ".xml";
    std::string content;
    if (std::FILE* file = std::fopen(path.c_str(), "r"); file != nullptr) {
        char block[1024];
        std::size_t got = 0;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
            // Takes each block up to its first zero byte, so padding behind the text does not
            // enter the XML.
            content.append(block, strnlen(block, got));
        }
        std::fclose(file);
    }
    text = content;
    // A file that could not be opened and one without text end the same way.
    if (text.empty()) {
        return ZBK_ERROR_FAILED;
    }
    return HoldDescription(text);
}

Error Camera_impl::ReadRegister(unsigned int address, unsigned int* value) {
    if (value == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    // Read into a local first, so the caller's value stays unchanged when the access fails.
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

// Reads through the device's port; ReadXml uses it to fetch the description. A null buffer is
// allowed for length 0 alone.
Error Camera_impl::ReadMemory(unsigned int address, void* buffer, unsigned int length) {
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

// ---- acquisition ----

Error Camera_impl::Start(unsigned int stream, int tcpStream, int64_t payloadSize) {
    return StartStream(stream, tcpStream, payloadSize);
}

Error Camera_impl::Start(int tcpStream, int64_t payloadSize) {
    return StartStream(0, tcpStream, payloadSize);
}

// Prepares and starts one stream while holding the acquisition lock throughout: announce and queue
// buffers, register the new-buffer event, set the transport mode, start. For stream 0 with a
// callback installed it also starts the delivery thread. A stream that is already running is
// refused, so its buffers are never replaced underneath it.
ErrorType Camera_impl::StartStream(unsigned int s, int tcpStream, int64_t payloadSize) {
    const std::lock_guard guard(acquisitionLock_);
    if (s >= streams_.size()) {
        return ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    if (started_[s].load()) {
        return ZBK_ERROR_ALREADY_STARTED;
    }
    if (DeviceLost()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    const uint64_t stream = streams_[s];
    // Buffers of an earlier start that failed without a Stop would otherwise stay announced.
    if (!buffers_[s].empty() || newBufferEvents_[s].load() != 0) {
        ReleaseStreamResources(s);
    }
    // A payload size below 1 means unknown and selects the fixed default; otherwise
    // kBufferHeadroom is added, so 1000000 becomes 1000000 + kBufferHeadroom.
    const uint64_t bufferSize = payloadSize < 1 ? kBufferSizeWithoutPayloadSize
                                                : static_cast<uint64_t>(payloadSize) + kBufferHeadroom;
    // Filled with 0 first, so a buffer that could not be announced is recognisable as no handle.
    buffers_[s].assign(static_cast<std::size_t>(bufferCount_.load()), 0);
    for (auto& buffer : buffers_[s]) {
        if (const int32_t rc = DSAllocAndAnnounceBuffer(stream, bufferSize, &buffer); rc != GC_ERR_SUCCESS) {
            std::printf("error : %d\n", rc);
        }
    }
    for (const uint64_t buffer : buffers_[s]) {
        if (const int32_t rc = DSQueueBuffer(stream, buffer); rc != GC_ERR_SUCCESS) {
            std::printf("error : %d\n", rc);
        }
    }
    // Registered before acquisition starts, so the first frame already finds its event. The atomic
    // copy lets a stopper kill the event without the acquisition lock.
    uint64_t event = 0;
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    newBufferEvents_[s].store(event);
    // Any value other than 1 selects the non-TCP mode.
    const uint32_t tcpMode = tcpStream == 1 ? 1 : 0;
    uint64_t regSize = sizeof tcpMode;
    GCWritePort(stream, DataStream::kTcpStreamModeAddress, &tcpMode, &regSize);

    int32_t rc = DSStartAcquisition(stream);
    // This one error gets a second try after 10 ms; others are reported at once.
    if (rc == GC_ERR_HTTPS_STREAM_OPEN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        rc = DSStartAcquisition(stream);
    }
    if (rc != GC_ERR_SUCCESS) {
        std::printf("error : %d\n", rc);
        return GenTLErrorMap::StreamStart(rc);
    }
    ImageCallback callback = nullptr;
    void* user = nullptr;
    {
        // The flag is set and the callback read under one lock. SetImageCallback checks the flag
        // under the same lock, so it cannot swap the callback between these two steps.
        const std::lock_guard callbackGuard(callbackLock_);
        started_[s].store(true);
        if (s == 0) {
            callback = imageCallback_;
            user = imageUser_;
        }
    }
    if (callback == nullptr) {
        return ZBK_OK;
    }
    // The first frame after a start is dropped so the callback sees a settled stream.
    uint8_t item[EventData::kNewBufferSize] = {};
    uint64_t size = sizeof item;
    // Waits at most one second, and a timeout is no error. The dropped frame's buffer is queued
    // again, or the stream would run with one buffer less. callbackLock_ is not held here, so a
    // Stop can still clear the flag.
    if (EventGetData(event, item, &size, static_cast<uint64_t>(kFirstFrameWait.count())) == GC_ERR_SUCCESS) {
        DSQueueBuffer(stream, LittleEndian64(item));
    }
    const std::lock_guard callbackGuard(callbackLock_);
    if (!started_[0].load()) {
        // A Stop came meanwhile; it stops the stream as soon as it has the acquisition lock.
        return ZBK_OK;
    }
    // The thread gets everything it needs by value: it must not reach into this object once a callback
    // has stopped or deleted the camera.
    if (!imageThread_.Start([stream, event, callback, user](const CallbackWorker::State& state) {
            ImageCallbackLoop(state, stream, event, callback, user);
        })) {
        // StopStreamLocked is used because this function already holds the acquisition lock;
        // StopStream would wait for it forever.
        started_[0].store(false);
        StopStreamLocked(0);
        return ZBK_ERROR_FAILED_TO_START;
    }
    // Lets SetImageCallback see whether the thread has finished, even after a stopper has moved
    // the worker away.
    imageDelivery_ = imageThread_.Watch();
    return ZBK_OK;
}

// Undoes the preparation of a stream: event first, then queue, then buffers. The caller holds the
// acquisition lock and s must be an index into streams_.
void Camera_impl::ReleaseStreamResources(unsigned int s) {
    const uint64_t stream = streams_[s];
    // Exchanged to 0 before the event is unregistered, so a stopper looking for events to kill no
    // longer picks this one up.
    if (const uint64_t event = newBufferEvents_[s].exchange(0); event != 0) {
        EventKill(event);
        GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    }
    // Takes the buffers out of the queues first, since a buffer still queued cannot be revoked.
    DSFlushQueue(stream);
    for (const uint64_t buffer : buffers_[s]) {
        void* memory = nullptr;
        void* privateData = nullptr;
        const int32_t rc = DSRevokeBuffer(stream, buffer, &memory, &privateData);
        // Slots whose announcement failed may still hold 0, so an invalid handle is passed over
        // without a message.
        if (rc != GC_ERR_SUCCESS && rc != GC_ERR_INVALID_HANDLE) {
            std::printf("Revoke buffer error %d\n", rc);
        }
    }
    buffers_[s].clear();
}

Error Camera_impl::Stop(unsigned int stream) {
    // Checked against the slot count first, because the number is used as a shift and an array
    // index before streams_ may be looked at.
    if (stream >= kStreamSlots) {
        return ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    return StopStream(stream);
}

// Answers ZBK_OK also when nothing was running or connected.
Error Camera_impl::Stop() {
    StopStream(0);
    return ZBK_OK;
}

ErrorType Camera_impl::StopStream(unsigned int s) {
    // Marked before the lock is taken: the image-callback thread polls its own state, and a pending
    // GetImage is ended by the stopper rather than waited for.
    CallbackWorker imageThread = MarkStopped(StreamBit(s));
    const auto lock = LockAcquisitionWaking(StreamBit(s));
    imageThread.End();
    // streams_ is read under the lock, as a disconnect may have emptied it meanwhile. Stream 0
    // without a device counts as already stopped.
    if (s >= streams_.size()) {
        return s == 0 ? ZBK_OK : ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    StopStreamLocked(s);
    return ZBK_OK;
}

// Stops the stream and releases its buffers. The caller holds the acquisition lock and has cleared
// the started flag, so no new wait can begin.
void Camera_impl::StopStreamLocked(unsigned int s) {
    if (s >= streams_.size()) {
        return;
    }
    // Acquisition ends before the buffers go, so the stream is no longer filling memory that is
    // being revoked.
    DSStopAcquisition(streams_[s]);
    ReleaseStreamResources(s);
}

// Clears the started flags of the streams in the mask and returns the image thread for the caller
// to end. Only stream 0 has such a thread: for stream 2 the mask is 4, 4 & 1 is 0, and an empty
// worker comes back. The thread is not ended here, because callbackLock_ is held.
CallbackWorker Camera_impl::MarkStopped(uint32_t mask) {
    const std::lock_guard guard(callbackLock_);
    for (unsigned s = 0; s < kStreamSlots; ++s) {
        if ((mask & StreamBit(s)) != 0) {
            started_[s].store(false);
        }
    }
    if ((mask & StreamBit(0)) == 0) {
        return {};
    }
    // imageDelivery_ keeps watching it: the callback stays fixed until the thread has finished.
    return std::move(imageThread_);
}

// Acquires the acquisition lock without sitting out a long GetImage timeout: while the lock is
// taken, it kills the events of the streams in the mask and tries again. Call MarkStopped first,
// or a woken caller could start waiting anew. A GetImage on a stream outside the mask is not woken
// and is waited for.
std::unique_lock<std::mutex> Camera_impl::LockAcquisitionWaking(uint32_t mask) {
    std::unique_lock lock(acquisitionLock_, std::defer_lock);
    // Whoever holds the lock may be waiting for a frame of a stream being stopped. A GetImage checks the
    // started flag again under the lock, so it either sees the stream stopped or is waiting when the
    // next kill comes.
    while (!lock.try_lock()) {
        for (unsigned s = 0; s < kStreamSlots; ++s) {
            if ((mask & StreamBit(s)) == 0) {
                continue;
            }
            // Zero means that no event is registered at the moment.
            if (const uint64_t event = newBufferEvents_[s].load(); event != 0) {
                EventKill(event);
            }
        }
        std::this_thread::sleep_for(kWakeRetry);
    }
    return lock;
}

Error Camera_impl::GetImage(unsigned int stream, Image* image, unsigned int timeout) {
    return WaitForImage(stream, image, timeout, false);
}

Error Camera_impl::GetImage(Image* image, unsigned int timeout) {
    // The true flag marks the form without a stream number: it also fills width and height of
    // coded video and treats an image without data as a failure.
    return WaitForImage(0, image, timeout, true);
}

// Waits for one frame, copies it into the image and gives the buffer back to the stream. The
// acquisition lock is held during the wait, which is why stoppers wake it through the event. An
// incomplete frame is still copied, but reported as ZBK_ERROR_INCOMPLETE_IMAGE.
ErrorType Camera_impl::WaitForImage(unsigned int s, Image* image, unsigned int timeout, bool streamZeroForm) {
    {
        const std::lock_guard guard(callbackLock_);
        // With a callback installed the frames go to the delivery thread; this call returns at
        // once and leaves the image untouched.
        if (imageCallback_ != nullptr) {
            return ZBK_OK;
        }
    }
    // A quick answer without the lock; the slot check has to come first because it guards the
    // array index.
    if (s >= kStreamSlots || !started_[s].load()) {
        return ZBK_ERROR_NOT_STARTED;
    }
    if (image == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const std::lock_guard guard(acquisitionLock_);
    // Checked again, since a stop or disconnect may have run while this call was waiting for the
    // lock.
    if (s >= streams_.size() || !started_[s].load()) {
        return ZBK_ERROR_NOT_STARTED;
    }
    if (DeviceLost()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    uint8_t item[EventData::kNewBufferSize] = {};
    uint64_t size = sizeof item;
    const int32_t rc = EventGetData(newBufferEvents_[s].load(), item, &size, timeout);
    if (rc == GC_ERR_TIMEOUT) {
        return ZBK_ERROR_TIMEOUT;
    }
    if (rc == GC_ERR_BUFFER_TOO_SMALL) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    // A short item would not hold a full event record, so its buffer handle is not used.
    if (rc != GC_ERR_SUCCESS || size < sizeof item) {
        // Ended by a Stop or Disconnect, or by the loss of the camera.
        return DeviceLost() ? ZBK_ERROR_NOT_OPENED : ZBK_ERROR_FAILED;
    }
    const uint64_t stream = streams_[s];
    // The first eight bytes of the event item are the buffer handle.
    const uint64_t buffer = LittleEndian64(item);
    const bool consistent = FillImage(stream, buffer, *image, streamZeroForm);
    const bool incomplete =
        BufferValue<uint8_t>(stream, buffer, BUFFER_INFO_IS_INCOMPLETE) != 0 || !consistent;
    // Queued again after the pixels, the metadata and the incomplete flag have been read: from
    // here on the stream may write the next frame into it.
    DSQueueBuffer(stream, buffer);
    if (incomplete) {
        return ZBK_ERROR_INCOMPLETE_IMAGE;
    }
    if (streamZeroForm && image->data_size == 0) {
        return ZBK_ERROR_FAILED;
    }
    return ZBK_OK;
}

namespace {

// Reads the buffer's fields, limits the sizes to the real memory, then copies by payload type: raw
// images by geometry, coded ones by byte count. Other payload types get the metadata alone. The
// early returns with false leave the image's frame number, type, trigger and time stamp as they
// were.
bool FillImage(uint64_t stream, uint64_t buffer, Image& image, bool setCodedGeometry) {
    uint64_t dataSize = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_DATA_SIZE);
    const uint64_t base = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_BASE);
    const uint64_t bufferSize = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_SIZE);
    const uint64_t payloadType = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_PAYLOADTYPE);
    const uint64_t pixelFormat = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_PIXELFORMAT);
    const uint64_t frameId = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_FRAMEID);
    const uint64_t timestamp = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_TIMESTAMP);
    uint64_t chunkSize = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE);
    const bool hasChunk = BufferValue<uint8_t>(stream, buffer, BUFFER_INFO_CONTAINS_CHUNKDATA) != 0;

    FrameType frameType = FT_UNKNOWN;
    if (payloadType == PT_ZBK_H264 || payloadType == PT_ZBK_H265) {
        frameType =
            static_cast<FrameType>(BufferValue<int32_t>(stream, buffer, BUFFER_INFO_FRAME_TYPE, FT_UNKNOWN));
    } else if (payloadType == PT_JPEG) {
        frameType = FT_JPEG;
    } else if (payloadType == PT_IMAGE) {
        frameType = FT_IMAGE;
    }
    const auto trigger = static_cast<TriggerSource>(
        BufferValue<int32_t>(stream, buffer, BUFFER_INFO_TRIGGER_SOURCE, TRIG_UNKNOWN));

    // The buffer's own figures are untrusted: nothing is read beyond the memory the buffer has.
    bool consistent = true;
    const auto* memory = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base));
    // A stated 1200 bytes in a buffer of 1000 is cut to 1000 and the frame marked as inconsistent.
    if (dataSize > bufferSize) {
        dataSize = bufferSize;
        consistent = false;
    }
    // Both signs are needed: without the chunk flag, a stated chunk size is ignored and all bytes
    // count as payload.
    if (!hasChunk || chunkSize == 0) {
        chunkSize = 0;
    } else if (chunkSize > dataSize) {
        chunkSize = dataSize;
        consistent = false;
    }
    // Every receive path stores a frame as the camera sends it: the payload, then its chunk data.
    const uint64_t payloadBytes = dataSize - chunkSize;
    const uint8_t* payload = memory;
    const uint8_t* chunk = memory == nullptr ? nullptr : memory + payloadBytes;
    // The image functions take 32-bit sizes, so a larger payload is refused rather than cut by the
    // casts below.
    if (memory == nullptr || payloadBytes > std::numeric_limits<uint32_t>::max()) {
        return false;
    }

    try {
        if (payloadType == PT_IMAGE) {
            const uint64_t width = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_WIDTH);
            const uint64_t height = BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_HEIGHT);
            // The pixel format code carries its bits per pixel in bits 16 to 23: 0x01080001
            // (Mono8) gives 8.
            const uint64_t bits = (pixelFormat >> 16) & 0xFF;
            if (width > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
                height > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                return false;
            }
            const auto format = static_cast<PixelFormat>(static_cast<uint32_t>(pixelFormat));
            image.Create(static_cast<int>(width), static_cast<int>(height), format,
                         static_cast<unsigned>(chunkSize));
            // Multiplied before dividing, so packed formats come out right: 640 x 480 at 12 bits
            // is 460800 bytes.
            const uint64_t needed = width * bits * height / 8;
            // Limited by what the geometry asks for, what arrived and what the image allocated, so
            // neither side is overrun.
            const uint64_t copied = std::min<uint64_t>({needed, payloadBytes, image.AllocatedDataSize()});
            image.Copy(payload, static_cast<unsigned>(copied));
            if (copied < needed) {
                // Clears the part that did not arrive, so pixels of an earlier frame do not show
                // through. Of 307200 bytes needed with 300000 delivered, the last 7200 become
                // zero.
                std::memset(image.data + copied, 0, image.AllocatedDataSize() - copied);
                consistent = false;
            }
            if (chunkSize > 0 && image.AllocatedChunkSize() >= chunkSize) {
                std::memcpy(image.chunk_data, chunk, chunkSize);
            }
        } else if (payloadType == PT_JPEG || payloadType == PT_ZBK_H264 || payloadType == PT_ZBK_H265) {
            // Coded data has no size known from geometry, so the byte count sets the allocation
            // and width and height start as 0.
            image.CreateJPEG(0, 0, image.pixel_format, static_cast<unsigned>(payloadBytes),
                             static_cast<unsigned>(chunkSize));
            if (payloadBytes > 0) {
                std::memcpy(image.data, payload, payloadBytes);
            }
            if (chunkSize > 0) {
                std::memcpy(image.chunk_data, chunk, chunkSize);
            }
            if (payloadType != PT_JPEG) {
                // Replaces the payload type so that H.264 and H.265 data can be told from JPEG,
                // which shares the same creation call.
                image.payload_type = static_cast<PayloadType>(payloadType);
                if (setCodedGeometry) {
                    image.width =
                        static_cast<int32_t>(BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_WIDTH));
                    image.height =
                        static_cast<int32_t>(BufferValue<uint64_t>(stream, buffer, BUFFER_INFO_HEIGHT));
                }
            }
        }
    } catch (const std::exception&) {
        // Geometry the image cannot hold: the frame is reported, its pixels are not.
        consistent = false;
    }
    // Also reached after an exception above, so a frame whose pixels could not be stored still
    // carries its number and time.
    image.frame_num = frameId;
    image.frame_type = frameType;
    image.trigger_source = trigger;
    image.time_stamp = timestamp;
    return consistent;
}

}  // namespace

// Stores the mode and the buffer count, and writes the handling mode to stream 0 if one is open.
// It is refused while stream 0 runs, as the count takes effect when a start announces its buffers.
Error Camera_impl::SetBufferMode(BufferMode mode, int numBuffers) {
    if (started_[0].load()) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    if (numBuffers < kMinBufferCount) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    bufferMode_.store(mode);
    bufferCount_.store(numBuffers);
    if (!streams_.empty()) {
        const uint32_t handling =
            mode == BM_BUFFERED ? BUFFER_HANDLING_OLDEST_FIRST : BUFFER_HANDLING_NEWEST_ONLY;
        uint64_t size = sizeof handling;
        GCWritePort(streams_[0], DataStream::kBufferHandlingModeAddress, &handling, &size);
    }
    return ZBK_OK;
}

Error Camera_impl::GetBufferMode(BufferMode& mode, int& numBuffers) {
    mode = bufferMode_.load();
    numBuffers = bufferCount_.load();
    return ZBK_OK;
}

// ---- callbacks, events, statistics ----

Error Camera_impl::SetImageCallback(ImageCallback callback, void* user) {
    const std::lock_guard guard(callbackLock_);
    // Also refused while a stopped image-callback thread has not finished yet (a Stop is joining it,
    // or a callback stopped its own camera and is still running): the caller may free what the old
    // user pointer refers to as soon as this succeeds.
    if (started_[0].load() || (imageDelivery_ && !imageDelivery_->finished.load())) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    imageCallback_ = callback;
    imageUser_ = user;
    return ZBK_OK;
}

// Body of the delivery thread for stream 0: wait briefly, copy the frame, give the buffer back,
// call the callback. It is static in effect, working on its arguments and locals without touching
// the camera object.
void Camera_impl::ImageCallbackLoop(const CallbackWorker::State& state, uint64_t stream, uint64_t event,
                                    ImageCallback callback, void* user) {
    // The thread's own image: it lives on this stack, so it outlives a callback that deletes the camera.
    Image image;
    while (state.running.load()) {
        uint8_t item[EventData::kNewBufferSize] = {};
        uint64_t size = sizeof item;
        const int32_t rc = EventGetData(event, item, &size, kPollMs);
        if (rc == GC_ERR_ABORT) {
            // Killed by a stop, or shut down with a lost camera: no frame will come.
            return;
        }
        // Mostly a timeout of the short wait; going round again checks whether the thread should
        // still run.
        if (rc != GC_ERR_SUCCESS || size < sizeof item) {
            continue;
        }
        const uint64_t buffer = LittleEndian64(item);
        const bool consistent = FillImage(stream, buffer, image, false);
        const bool incomplete =
            BufferValue<uint8_t>(stream, buffer, BUFFER_INFO_IS_INCOMPLETE) != 0 || !consistent;
        // The image holds its own copy, so the buffer goes back before the callback and a slow
        // callback does not keep it from the stream.
        DSQueueBuffer(stream, buffer);
        // Incomplete frames are dropped here, whereas GetImage reports them with an error code.
        if (!incomplete) {
            callback(&image, user);
        }
    }
}

// Replaces the event thread, or removes it when the callback is null. Each pass moves a running
// thread out under the lock and ends it outside; the pass that finds none starts the new one or
// finishes.
Error Camera_impl::SetDeviceEventCallback(DeviceEventCallback callback, void* user) {
    if (device_ == 0) {
        return ZBK_ERROR_NOT_OPENED;
    }
    // The old thread ends before the new one starts. It is ended without the lock, since its callback may
    // be calling this very function; another caller may start a thread meanwhile, which is ended too.
    for (;;) {
        CallbackWorker previous;
        {
            const std::lock_guard guard(eventLock_);
            if (!eventThread_.Joinable()) {
                if (callback == nullptr) {
                    if (errorEvent_ != 0) {
                        GCUnregisterEvent(device_, EVENT_ERROR);
                        errorEvent_ = 0;
                    }
                    return ZBK_OK;
                }
                // The error event is registered once and reused by later threads. If registration
                // fails the event stays 0, and the thread still runs to deliver firmware messages.
                if (errorEvent_ == 0 &&
                    GCRegisterEvent(device_, EVENT_ERROR, &errorEvent_) != GC_ERR_SUCCESS) {
                    errorEvent_ = 0;
                }
                const uint64_t event = errorEvent_;
                const bool started =
                    eventThread_.Start([this, event, callback, user](const CallbackWorker::State& state) {
                        EventLoop(state, event, callback, user);
                    });
                return started ? ZBK_OK : ZBK_ERROR_FAILED;
            }
            previous = std::move(eventThread_);
        }
        previous.End();
    }
}

// Ends the event thread and unregisters the error event. It loops because another caller may
// install a new thread while the old one is being ended without the lock.
void Camera_impl::StopEventThread() {
    for (;;) {
        CallbackWorker previous;
        {
            const std::lock_guard guard(eventLock_);
            if (!eventThread_.Joinable()) {
                // Unregistering needs an open device; without one the number is merely forgotten.
                if (errorEvent_ != 0 && device_ != 0) {
                    GCUnregisterEvent(device_, EVENT_ERROR);
                }
                errorEvent_ = 0;
                return;
            }
            previous = std::move(eventThread_);
        }
        previous.End();
    }
}

void Camera_impl::EventLoop(const CallbackWorker::State& state, uint64_t event, DeviceEventCallback callback,
                            void* user) {
    // Each turn hands over what the device has to say. A callback may stop the thread or delete this
    // camera: after every callback the state is checked before anything of this object is used again.
    while (state.running.load()) {
        // False means that no callback ran, so this object is still there and the state need not
        // be checked yet.
        if (DeliverDeviceError(event, callback, user) && !state.running.load()) {
            return;
        }
        if (!DeliverFirmwareMessages(state, callback, user)) {
            return;
        }
    }
}

// Waits one turn for a device error and passes it to the callback as ZBK_DEVICE_DISCONNECTED. True
// means that the callback was called, after which the caller must check the state before using
// this object.
bool Camera_impl::DeliverDeviceError(uint64_t event, DeviceEventCallback callback, void* user) {
    if (event == 0) {
        // The device offers no error event; the thread only keeps its turns.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return false;
    }
    // One byte larger than the size offered to the call, so the text stays terminated.
    char text[kErrorEventSize + 1] = {};
    uint64_t size = kErrorEventSize;
    const int32_t rc = EventGetData(event, text, &size, kPollMs);
    if (rc == GC_ERR_TIMEOUT) {
        return false;
    }
    if (rc != GC_ERR_SUCCESS) {
        // An item too large for the buffer stays queued; the turn is kept without spinning on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        return false;
    }
    std::printf("device error - %s\n", text);
    callback(SL_ERROR, ZBK_DEVICE_DISCONNECTED, text, user);
    return true;
}

// Passes on waiting progress messages of the updater that is busy, looking at ZU3 before GEV.
// False tells EventLoop that the thread was ended during a callback and that this object may be
// gone.
bool Camera_impl::DeliverFirmwareMessages(const CallbackWorker::State& state, DeviceEventCallback callback,
                                          void* user) {
    FirmwareUpdater* updater = zu3Updater_->Busy()   ? static_cast<FirmwareUpdater*>(zu3Updater_.get())
                               : gevUpdater_->Busy() ? static_cast<FirmwareUpdater*>(gevUpdater_.get())
                                                     : nullptr;
    if (updater == nullptr) {
        return true;
    }
    // All of them, so a fast update never leaves messages behind; the lock is not held during the calls.
    for (FirmwareMessage& message : updater->TakeMessages()) {
        if (message.code == 0) {
            continue;
        }
        callback(SL_INFO, ZBK_DEVICE_FIRMWARE_IS_UPDATING, reinterpret_cast<char*>(message.data.data()), user);
        // Checked after each message, since any of the callbacks may stop the thread.
        if (!state.running.load()) {
            return false;
        }
    }
    return true;
}

// Chooses the updater by transport type and runs it on the calling thread. The type is checked
// before the data, so a family without an updater answers ZBK_ERROR_FAILED even for null data; so
// does a missing device, whose type query fails.
Error Camera_impl::UpdateFirmware(unsigned char* data, int size) {
    const std::string tlType = DeviceTLType(device_);
    if (tlType != "GEV" && tlType != "ZU3") {
        return ZBK_ERROR_FAILED;
    }
    if (data == nullptr || size <= 0) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    const FirmwareUpdater* updater = nullptr;
    if (tlType == "GEV") {
        uint8_t ip[4] = {};
        uint64_t ipSize = sizeof ip;
        // The GEV updater is given the camera's address as text rather than the device handle, so
        // the four bytes are read from the device first.
        if (GCReadPort(device_, Device::DEVREG_IP_ADDRESS, ip, &ipSize) != GC_ERR_SUCCESS) {
            return ZBK_ERROR_FAILED;
        }
        // Four numbers of up to three digits and three dots make at most 15 characters, which
        // leaves room for the terminator.
        char address[16] = {};
        std::snprintf(address, sizeof address, "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
        gevUpdater_->Update(address, data, size);
        updater = gevUpdater_.get();
    } else {
        zu3Updater_->Update(device_, data, size);
        updater = zu3Updater_.get();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return updater->State() == FirmwareUpdater::kSucceeded ? ZBK_OK : ZBK_ERROR_FAILED;
}

const FirmwareUpdater& Camera_impl::GevFirmwareUpdater() const {
    return *gevUpdater_;
}

const FirmwareUpdater& Camera_impl::Zu3FirmwareUpdater() const {
    return *zu3Updater_;
}

Error Camera_impl::Reserved1() {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

Error Camera_impl::Reserved2() {
    return ZBK_ERROR_NOT_IMPLEMENTED;
}

// Collects the figures of stream 0 alone. Each table row pairs a query with the member it fills
// and that member's size.
Error Camera_impl::GetStatistics(Statistics& statistics) {
    if (streams_.empty()) {
        return ZBK_ERROR_FAILED;
    }
    const uint64_t stream = streams_[0];
    struct Field {
        int32_t command;
        void* target;
        uint64_t size;
    };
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
        // Stops at the first failed query; members filled before it keep their new values, so use
        // the result only after ZBK_OK.
        if (DSGetInfo(stream, field.command, &type, field.target, &size) != GC_ERR_SUCCESS) {
            return ZBK_ERROR_FAILED;
        }
    }
    return ZBK_OK;
}

Error Camera_impl::GetNumDataStreams(unsigned int* count) {
    uint32_t n = 0;
    // The caller's count is written after success alone; a null pointer is caught before the
    // device is asked.
    if (count == nullptr || DevGetNumDataStreams(device_, &n) != GC_ERR_SUCCESS) {
        return ZBK_ERROR_FAILED;
    }
    *count = n;
    return ZBK_OK;
}

}  // namespace zembrak::CameraAPI
