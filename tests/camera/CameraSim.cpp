/*
 * Plays a camera out of one block of memory, so that the camera layer can connect, read a
 * description and acquire without hardware. The registered family creates an interface, the
 * interface lists and opens a device, and the device owns a port and two streams. These modules
 * all work on the single CameraSimState, through which a test sets faults beforehand and reads
 * back what happened. A description has to be put into the memory before a client can fetch it
 * through the port's URL queries and reads.
 */
#include "tests/camera/CameraSim.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"

namespace zembrak::GenTL::sim {

// Fills everything from xmlAddress to the end first, so no tail of a longer earlier description
// survives behind a shorter one. The bytes must fit in that space: with the defaults, 262144 -
// 65536 = 196608 bytes.
void CameraSimState::PutDescription(const std::vector<uint8_t>& bytes) {
    const std::lock_guard guard(lock);
    std::fill(memory.begin() + static_cast<std::ptrdiff_t>(xmlAddress), memory.end(), 0xEE);
    std::copy(bytes.begin(), bytes.end(), memory.begin() + static_cast<std::ptrdiff_t>(xmlAddress));
    xmlSize = bytes.size();
}

// The start and stop addresses must match the ones CameraSimPort::Write watches. Registers have to
// stay below xmlAddress, because PutDescription overwrites everything from there on.
const char* const kSimCameraDescription = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="SimCam" VendorName="Zembrak">
<Integer Name="PayloadSize"><pValue>PayloadSizeReg</pValue></Integer>
<IntReg Name="PayloadSizeReg"><Address>0x100</Address><Length>4</Length><AccessMode>RO</AccessMode></IntReg>
<Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StartReg"><Address>0x200</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
<IntReg Name="StopReg"><Address>0x204</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
<Boolean Name="zbkTCPStreamServerEn"><pValue>TcpReg</pValue></Boolean>
<IntReg Name="TcpReg"><Address>0x208</Address><Length>4</Length><AccessMode>RW</AccessMode></IntReg>
</RegisterDescription>
)";

// Built on the first call and kept until the process ends, so settings made by one test are still
// there for the next one in the same process.
CameraSimState& SimState() {
    static CameraSimState state;
    return state;
}

// The type text given here names the interface's family; the type a device reports comes from the
// state's tlType instead, and the two can differ.
void InstallCameraSimFamily(const std::string& typeText) {
    auto& factory = InterfaceFactory::Instance();
    for (const auto& family : factory.Families()) {
        factory.Unregister(family.typeText);
    }
    InterfaceFamily family;
    family.typeText = typeText;
    family.position = 50;
    family.perAdapter = false;
    family.create = [](std::string_view type, const NetworkAdapterRecord*) -> std::unique_ptr<Interface> {
        return std::make_unique<CameraSimInterface>(SimState(), std::string(type));
    };
    factory.Register(family);
}

// The producer has to be joined while this object is still whole. The qualified call states that
// this class's version runs, as it would in a destructor anyway.
CameraSimStream::~CameraSimStream() {
    CameraSimStream::StopAcquisition(0);
}

int32_t CameraSimStream::AllocAndAnnounceBuffer(uint64_t size, void* privateData, uint64_t* bufferHandle) {
    int refuse = SimState().refuseAnnouncements.load();
    // Takes one refusal off the count atomically. With 2, the first call swaps 2 for 1 and
    // refuses, the second swaps 1 for 0 and refuses, and the third goes through. A failed swap
    // reloads the count and tries again; a negative count is not lowered, so it refuses until the
    // test changes it.
    while (refuse != 0) {
        if (refuse < 0 || SimState().refuseAnnouncements.compare_exchange_weak(refuse, refuse - 1)) {
            return GC_ERR_RESOURCE_EXHAUSTED;
        }
    }
    return SimDataStream::AllocAndAnnounceBuffer(size, privateData, bufferHandle);
}

int32_t CameraSimStream::StartAcquisition(uint32_t flags, uint64_t count) {
    const int32_t rc = SimDataStream::StartAcquisition(flags, count);
    // The frame size is read once per start, so a change during acquisition counts from the next
    // start.
    if (const std::size_t bytes = SimState().autoFrameBytes.load(); rc == GC_ERR_SUCCESS && bytes > 0) {
        StartProducer(std::numeric_limits<uint64_t>::max(), bytes, true, std::chrono::milliseconds(1));
    }
    return rc;
}

// The base stop goes first: the producer was started with the largest possible frame count, so
// joining it while the stream still ran could wait without end. The join happens whatever the base
// answers.
int32_t CameraSimStream::StopAcquisition(uint32_t flags) {
    const int32_t rc = SimDataStream::StopAcquisition(flags);
    // The producer feeds no buffer once the stop has returned: the camera revokes them next.
    JoinProducer();
    return rc;
}

int32_t CameraSimStream::Write(uint64_t address, const void* buffer, uint64_t* size) {
    // Only a write of exactly 4 bytes is kept in the register page; other sizes and addresses take
    // the base stream's path.
    if (address == kTCPStreamModeAddress && size != nullptr && *size == 4) {
        return StoreInRegisterPage(address, buffer, *size) ? GC_ERR_SUCCESS : GC_ERR_INVALID_ADDRESS;
    }
    return SimDataStream::Write(address, buffer, size);
}

CameraSimPort::CameraSimPort(CameraSimState& state) : state_(state) {
    tag_ = TAG_PORT + 3;
}

int32_t CameraSimPort::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText("CameraSimPort", buffer, size);
}

int32_t CameraSimPort::Read(uint64_t address, void* buffer, uint64_t* size) {
    // Called before the lock is taken, so the hook may itself lock the state, for example through
    // PutDescription.
    if (auto* hook = state_.onAccess.load(); hook != nullptr) {
        hook();
    }
    const std::lock_guard guard(state_.lock);
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // Logged ahead of the failure and range checks, so refused reads show up in the log too.
    state_.readLog.emplace_back(address, *size);
    if (state_.failReads > 0) {
        --state_.failReads;
        return state_.readError;
    }
    // Compares by subtraction because address plus size could wrap around. At address 262140 of
    // 262144, 4 bytes pass and 8 are refused.
    if (address > state_.memory.size() || *size > state_.memory.size() - address) {
        return GC_ERR_INVALID_ADDRESS;
    }
    std::memcpy(buffer, state_.memory.data() + address, *size);
    return GC_ERR_SUCCESS;
}

int32_t CameraSimPort::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (auto* hook = state_.onAccess.load(); hook != nullptr) {
        hook();
    }
    const std::lock_guard guard(state_.lock);
    if (size == nullptr || (buffer == nullptr && *size > 0)) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (address > state_.memory.size() || *size > state_.memory.size() - address) {
        return GC_ERR_INVALID_ADDRESS;
    }
    // Compares the start address only: a longer write that begins lower and runs across this
    // address succeeds. The default lies outside the memory, so the range check has already turned
    // it away.
    if (address == state_.failWriteAddress) {
        return state_.readError;
    }
    std::memcpy(state_.memory.data() + address, buffer, *size);
    // The address alone switches the acquisition; the value written is not looked at.
    if (address == 0x200 || address == 0x204) {
        state_.acquiring = address == 0x200;
        // The lock is held and is not recursive, so this hook must not use the port or lock the
        // state, or it would deadlock.
        if (auto* hook = state_.onStartCommand.load(); hook != nullptr && state_.acquiring) {
            hook();
        }
    }
    return GC_ERR_SUCCESS;
}

int32_t CameraSimPort::GetNumPortURLs(uint32_t* count) {
    *count = 1;
    return GC_ERR_SUCCESS;
}

// A client locates the description with separate queries for address, size and file name, all on
// index 0, the single URL that GetNumPortURLs announces. An empty file name falls through to the
// invalid-parameter answer.
int32_t CameraSimPort::GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                                      uint64_t* size) {
    const std::lock_guard guard(state_.lock);
    if (urlIndex != 0) {
        return GC_ERR_INVALID_INDEX;
    }
    if (command == URL_INFO_FILE_REGISTER_ADDRESS) {
        *type = INFO_DATATYPE_UINT64;
        return CopyInfoValue<uint64_t>(state_.xmlAddress, buffer, size, false);
    }
    if (command == URL_INFO_FILE_SIZE) {
        *type = INFO_DATATYPE_UINT64;
        return CopyInfoValue<uint64_t>(state_.xmlSize, buffer, size, false);
    }
    if (command == URL_INFO_FILENAME && !state_.xmlFileName.empty()) {
        *type = INFO_DATATYPE_STRING;
        // The size counts the terminating zero, so camera.zip needs 11 bytes. A buffer that is too
        // small leaves the size unchanged.
        if (*size < state_.xmlFileName.size() + 1) {
            return GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, state_.xmlFileName.c_str(), state_.xmlFileName.size() + 1);
        *size = state_.xmlFileName.size() + 1;
        return GC_ERR_SUCCESS;
    }
    return GC_ERR_INVALID_PARAMETER;
}

CameraSimDevice::CameraSimDevice(std::string id, CameraSimState& state) : id_(std::move(id)), state_(state) {
    tag_ = TAG_DEVICE + 3;
    // Copied here, so a later change of the state's type reaches only devices made after it.
    tlType_ = state.tlType;
}

CameraSimDevice::~CameraSimDevice() {
    Close();
}

int32_t CameraSimDevice::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(id_, buffer, size);
}

int32_t CameraSimDevice::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    *type = INFO_DATATYPE_STRING;
    switch (command) {
        case DEVICE_INFO_ID:
            return CopyInfoText(id_, buffer, size);
        case DEVICE_INFO_TLTYPE:
            return CopyInfoText(tlType_, buffer, size);
        case DEVICE_INFO_MODEL:
            return CopyInfoText("SimCam", buffer, size);
        case DEVICE_INFO_SERIAL_NUMBER:
            return CopyInfoText("CAM0001", buffer, size);
        default:
            return CopyInfoText("", buffer, size);
    }
}

int32_t CameraSimDevice::Open(uint32_t) {
    int32_t refused = 0;
    {
        // A test may refuse opens while another thread connects.
        const std::lock_guard guard(state_.lock);
        // Copied out so that the lock is released before the rest of the open. A refused device
        // keeps open_ false, so its later Close counts nothing and opens and closes stay
        // comparable.
        refused = state_.openError;
    }
    if (refused != 0) {
        return refused;
    }
    port_ = std::make_unique<CameraSimPort>(state_);
    streams_.push_back(std::make_unique<CameraSimStream>("Stream0"));
    streams_.push_back(std::make_unique<CameraSimStream>("Stream1"));
    // Published only once the port and both streams exist, so outside code that finds a pointer
    // finds a finished object.
    state_.stream0.store(static_cast<SimDataStream*>(streams_[0].get()));
    state_.stream1.store(static_cast<SimDataStream*>(streams_[1].get()));
    state_.device.store(this);
    open_ = true;
    state_.opens.fetch_add(1);
    return GC_ERR_SUCCESS;
}

int32_t CameraSimDevice::Close() {
    // Makes a second Close harmless, which the destructor relies on after an explicit one.
    if (!open_) {
        return GC_ERR_SUCCESS;
    }
    {
        // Waits for outside code still using the pointers, then clears them before the channels
        // are released, so nobody can pick up a stream that is going away.
        const std::lock_guard hooks(state_.hookLock);
        state_.stream0.store(nullptr);
        state_.stream1.store(nullptr);
        state_.device.store(nullptr);
    }
    ReleaseChannels();
    open_ = false;
    state_.closes.fetch_add(1);
    return GC_ERR_SUCCESS;
}

// The stream stays owned by the device. Before Open the list is empty, so every id is answered as
// invalid.
int32_t CameraSimDevice::OpenDataStream(const char* streamId, DataStream** stream) {
    for (const auto& candidate : streams_) {
        char id[64] = {};
        uint64_t size = sizeof id;
        if (candidate->GetID(id, &size) == GC_ERR_SUCCESS && std::strcmp(id, streamId) == 0) {
            *stream = candidate.get();
            return GC_ERR_SUCCESS;
        }
    }
    return GC_ERR_INVALID_ID;
}

CameraSimInterface::CameraSimInterface(CameraSimState& state, const std::string& typeText)
    : Interface(typeText), state_(state) {
    tag_ = TAG_INTERFACE + 3;
}

CameraSimInterface::~CameraSimInterface() {
    ClearDeviceList();
}

int32_t CameraSimInterface::GetID(char* buffer, uint64_t* size) {
    return CopyInfoText(kId, buffer, size);
}

int32_t CameraSimInterface::GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) {
    *type = INFO_DATATYPE_STRING;
    switch (command) {
        case INTERFACE_INFO_ID:
            return CopyInfoText(kId, buffer, size);
        case INTERFACE_INFO_TLTYPE:
            return CopyInfoText(tlType_, buffer, size);
        default:
            return CopyInfoText("Simulated camera interface", buffer, size);
    }
}

// Rebuilds the list on each call and reports a change each time, without using the time-out. The
// fresh device picks up the type the state holds now.
int32_t CameraSimInterface::UpdateDeviceList(bool* changed, uint64_t) {
    ClearDeviceList();
    devices_.push_back(std::make_unique<CameraSimDevice>(kDeviceId, state_));
    if (changed != nullptr) {
        *changed = true;
    }
    return GC_ERR_SUCCESS;
}

int32_t CameraSimInterface::GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                                          uint64_t* size) {
    Device* device = FindListedDevice(deviceId);
    return device == nullptr ? GC_ERR_INVALID_ID : device->GetInfo(command, type, buffer, size);
}

int32_t CameraSimInterface::OpenDevice(const char* deviceId, uint32_t accessFlags,
                                       std::unique_ptr<Device>* device) {
    if (FindListedDevice(deviceId) == nullptr) {
        return GC_ERR_INVALID_ID;
    }
    // The caller gets a new device of its own; the listed one serves lookups and queries. If the
    // open is refused, the new device is destroyed and the caller's pointer stays untouched.
    auto opened = std::make_unique<CameraSimDevice>(deviceId, state_);
    if (const int32_t rc = opened->Open(accessFlags); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    *device = std::move(opened);
    return GC_ERR_SUCCESS;
}

}  // namespace zembrak::GenTL::sim
