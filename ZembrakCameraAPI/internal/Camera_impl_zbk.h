#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "ZembrakCameraAPI/ImageTypes.h"
#include "ZembrakCameraAPI/internal/AcquisitionNodeMapCache.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"
#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "gentl/core/ModuleRef.h"
#include "platform/Mutex.h"
#include "platform/PeriodicWorker.h"
#include "platform/ThreadSafety.h"
#include "platform/TimedMutex.h"

namespace zembrak::GenTL {
class DataStreamZBK;
class PortZBK;
}  // namespace zembrak::GenTL

namespace zembrak::CameraAPI {

// The camera implementation for ZBK cameras. It opens the device, its port and its one data stream
// through the transport layer's entry points, serves the generated description, forwards register
// access to the ZBK port and turns GetImage into one synchronous frame fetch: there are no announced
// buffers and no receive or image-callback thread.
//
// Threads: the callers', and a heartbeat thread while a device-event callback is set, which probes the
// camera every kHeartbeatPeriodMs and reports a lost connection once. The stream's acquisition state
// (StreamAcquisition) makes a Start one step for every Stop, as on the other families: a GetImage holds no
// lock while it fetches, a Stop ends a pending fetch at once and waits until the fetching calls have left
// before it closes the frame channel, and the device is closed only under the control lock, so a Start
// never opens a channel of a device being closed; a Disconnect of a started stream stops it as a Stop
// does before it closes the device. The heartbeat shares the command client, whose own lock serialises
// the exchanges. No lock of this object is held while the callback runs. The port and the
// stream stay referenced through the handle table for as long as the device is open. Interrupt ends a
// fetch in progress (and refuses later ones) so that the Camera facade's Disconnect never waits out a
// GetImage time-out.
//
// The camera sends one frame per request, so GetImage calls fetch one at a time; a call waits for its
// turn only until its own time-out, and fails as a fetch that got no frame does when the time runs out
// first (GetImage(0) answers at once).
class Camera_impl_zbk : public Camera_impl_base {
public:
    static constexpr int64_t kHeartbeatPeriodMs = 3000;
    static constexpr uint32_t kChunkSize = 48;

    Camera_impl_zbk();
    ~Camera_impl_zbk() override;
    Camera_impl_zbk(const Camera_impl_zbk&) = delete;
    Camera_impl_zbk& operator=(const Camera_impl_zbk&) = delete;

    // ZBK cameras have no login: the credentials form is not offered.
    Error Connect(Handle* handle, AccessMode mode, std::string user, std::string password) override;
    Error Connect(Handle* handle, AccessMode mode) override;
    Error Disconnect() override;
    bool IsConnected() override;
    Error Start(unsigned int stream) override;
    Error Start() override;
    Error Stop(unsigned int stream) override;
    Error Stop() override;
    Error GetImage(unsigned int stream, Image* image, unsigned int timeout) override;
    Error GetImage(Image* image, unsigned int timeout) override;
    Error SetImageCallback(ImageCallback callback, void* user) override;
    Error LoadXMLFile(std::string& text, std::string name) override;
    char* GetXML(bool reload) override;
    Error ReadXML(std::string& text, bool reload) override;
    Error ReadRegister(unsigned int address, unsigned int* value) override;
    Error WriteRegister(unsigned int address, unsigned int value) override;
    Error ReadMemory(unsigned int address, void* buffer, unsigned int length) override;
    Error WriteMemory(unsigned int address, void* buffer, unsigned int length) override;
    Error SetDeviceEventCallback(DeviceEventCallback callback, void* user) override;
    Error SetBufferMode(BufferMode mode, int numBuffers) override;
    Error GetBufferMode(BufferMode& mode, int& numBuffers) override;
    Error UpdateFirmware(unsigned char* data, int size) override;
    Error Reserved1() override;
    Error Reserved2() override;
    Error GetStatistics(Statistics& statistics) override;
    Error GetNumDataStreams(unsigned int* count) override;
    void Interrupt() override;

private:
    void DisconnectLocked() ZBK_REQUIRES(acquisition_.Control());
    // The description's "AcquisitionStop", where it has one, to a camera that is still ours.
    void SendStopCommand() ZBK_REQUIRES(acquisition_.Control());
    // Marks the stream stopped, ends the pending fetches and waits until the fetching calls have left.
    void EndFetches();
    // Ends the pending fetches and waits until the fetching calls have left; the stream's mark stays.
    void EndWaits();
    // Ends the heartbeat thread, also one that another caller starts meanwhile, and starts one for a
    // callback.
    Error ReplaceHeartbeat(DeviceEventCallback callback, void* user);
    void StopHeartbeat();
    // One round of the heartbeat: asks the camera for its serial number, and reports a camera that does
    // not answer once, unless the heartbeat is being stopped.
    static platform::PeriodicWorker::Next Heartbeat(GenTL::PortZBK& port,
                                                    const platform::PeriodicWorker::Control& control,
                                                    DeviceEventCallback callback, void* user);
    // Trigger source of a frame from the camera's trigger mode and the header's trigger word.
    TriggerSource FrameTrigger(int32_t headerTrigger);

    // Written only by Connect and Disconnect (under the control lock), which no other call overlaps.
    uint64_t device_ = 0;
    uint64_t port_ = 0;
    uint64_t stream_ = 0;
    // Held while the device is open; the typed pointers are valid as long as these are.
    GenTL::ModuleRef portRef_;
    GenTL::ModuleRef streamRef_;
    GenTL::PortZBK* portObject_ = nullptr;
    GenTL::DataStreamZBK* streamObject_ = nullptr;
    std::string model_;
    // A Start of this connection opened the frame channel (or was opening it) and no Stop closed it.
    bool startedHere_ ZBK_GUARDED_BY(acquisition_.Control()) = false;

    // Guards the cached description (a forced reload may replace it while another thread copies it).
    platform::Mutex descriptionLock_{platform::LockLevel::ZBKCameraDescription};
    std::string description_ ZBK_GUARDED_BY(descriptionLock_);
    // The node map of the description, for the Starts and Stops.
    AcquisitionNodeMapCache nodeMaps_{*this};

    StreamAcquisition acquisition_;
    // Serialises the GetImage calls, each a fetch and the copy of its frame out of the client, which keeps
    // one frame; each call waits for it until its own deadline. No other operation takes it.
    platform::TimedMutex fetchTurn_ ZBK_ACQUIRED_BEFORE(acquisition_.Lock()){
        platform::LockLevel::ZBKFetchTurn};

    // Guards the heartbeat worker. Never held while a thread is joined.
    platform::Mutex heartbeatLock_{platform::LockLevel::ZBKHeartbeat};
    platform::PeriodicWorker heartbeat_ ZBK_GUARDED_BY(heartbeatLock_);
};

}  // namespace zembrak::CameraAPI
