#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/Device.h"
#include "gentl/core/Interface.h"
#include "gentl/core/Port.h"
#include "tests/gentl/sim/SimDataStream.h"

namespace zembrak::GenTL::sim {

// What the simulated camera holds and how it misbehaves; shared by the family's modules and the test.
struct CameraSimState {
    static constexpr uint64_t kMemorySize = 256 * 1024;

    std::mutex lock;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize, 0);
    uint64_t xmlAddress = 0x10000;
    uint64_t xmlSize = 0;
    // The file name the description URL gives; empty when the port names none.
    std::string xmlFileName = "camera.zip";
    std::string tlType = "SIM";
    std::vector<std::pair<uint64_t, uint64_t>> readLog;  // (address, size) of every port read
    int failReads = 0;                                   // the next n port reads fail with readError
    int32_t readError = -1010;
    // Port writes to this address fail with readError (none when it is the default).
    uint64_t failWriteAddress = ~uint64_t{0};
    // The camera's own acquisition: on from a write to the start command's register (0x200) until a write
    // to the stop command's (0x204).
    bool acquiring = false;
    int32_t openError = 0;  // non-zero: opening a device fails with it
    // When set, called at the start of every port read and write, on the caller's thread, without the lock.
    std::atomic<void (*)()> onAccess{nullptr};
    // When set, called on the caller's thread, with the lock held, right after a write to the start
    // command's register.
    std::atomic<void (*)()> onStartCommand{nullptr};
    // Buffer announcements the streams refuse (GC_ERR_RESOURCE_EXHAUSTED, as when memory runs out), from
    // now on; -1: every one.
    std::atomic<int> refuseAnnouncements{0};
    // Non-zero: every started stream feeds frames of this many bytes by itself, one per millisecond or so
    // while it has a queued buffer, until it is stopped.
    std::atomic<std::size_t> autoFrameBytes{0};

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<SimDataStream*> stream0{nullptr};  // a CameraSimStream
    std::atomic<SimDataStream*> stream1{nullptr};
    std::atomic<Device*> device{nullptr};
    // Held by code outside the library that reaches the open device or its streams through the pointers
    // above, and by the device while it clears them on close: what such code found stays alive until it
    // lets go.
    std::recursive_mutex hookLock;

    void PutDescription(const std::vector<uint8_t>& bytes);
};

// A simulated stream that, like the GigE Vision stream, keeps the TCP-stream mode register, and that
// refuses buffers and feeds frames by itself as the state says.
class CameraSimStream : public SimDataStream {
public:
    using SimDataStream::SimDataStream;
    ~CameraSimStream() override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t AllocAndAnnounceBuffer(uint64_t size, void* privateData, uint64_t* bufferHandle) override;
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;
};

// The simulated camera's description: PayloadSize at 0x100, AcquisitionStart and AcquisitionStop writing 1
// to 0x200 and 0x204, zbkTCPStreamServerEn at 0x208.
extern const char* const kSimCameraDescription;

// The one state behind the registered family.
CameraSimState& SimState();
// Registers the "SIM" family with the transport layer and removes every other family, so a device
// manager's Update sees only the simulated camera and sends nothing on the host's adapters.
void InstallCameraSimFamily(const std::string& typeText = "SIM");

class CameraSimPort : public Port {
public:
    explicit CameraSimPort(CameraSimState& state);
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t GetNumPortURLs(uint32_t* count) override;
    int32_t GetPortURL(uint32_t, char*, uint64_t*) override { return -1017; }
    int32_t GetPortInfo(int32_t, int32_t*, void*, uint64_t*) override { return -1003; }
    int32_t SetCredentials(const std::string&, const std::string&) override { return -1003; }
    int32_t GetPortURLInfo(uint32_t urlIndex, int32_t command, int32_t* type, void* buffer,
                           uint64_t* size) override;

private:
    CameraSimState& state_;
};

class CameraSimDevice : public Device {
public:
    CameraSimDevice(std::string id, CameraSimState& state);
    ~CameraSimDevice() override;
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t, const void*, uint64_t*) override { return -1015; }
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(uint32_t, const std::string&, const std::string&) override { return -1003; }
    int32_t Open(uint32_t accessFlags) override;
    int32_t Close() override;
    int32_t OpenDataStreamWithCredentials(const char*, const std::string&, const std::string&) override {
        return -1003;
    }
    int32_t OpenDataStream(const char* streamId, DataStream** stream) override;
    // What a family's heartbeat does when its camera is gone.
    void Lose(std::string_view text) { ReportLoss(text, 1024); }

private:
    std::string id_;
    CameraSimState& state_;
    bool open_ = false;
};

class CameraSimInterface : public Interface {
public:
    static constexpr const char* kId = "ZembrakGenTL_InterfaceCAMSIM";
    static constexpr const char* kDeviceId = "SimCam0";
    CameraSimInterface(CameraSimState& state, const std::string& typeText);
    ~CameraSimInterface() override;
    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t, const void*, uint64_t*) override { return -1003; }
    int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) override;
    int32_t UpdateDeviceList(bool* changed, uint64_t timeoutMs) override;
    int32_t GetDeviceInfo(const char* deviceId, int32_t command, int32_t* type, void* buffer,
                          uint64_t* size) override;
    int32_t OpenDeviceWithCredentials(const char*, uint32_t, std::unique_ptr<Device>*, const std::string&,
                                      const std::string&) override {
        return -1003;
    }
    int32_t OpenDevice(const char* deviceId, uint32_t accessFlags, std::unique_ptr<Device>* device) override;

private:
    CameraSimState& state_;
};

}  // namespace zembrak::GenTL::sim
