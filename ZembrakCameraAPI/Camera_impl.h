#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/CallbackWorker.h"
#include "ZembrakCameraAPI/Camera_impl_base.h"

class FirmwareUpdater;
class FirmwareUpdaterGEV;
class FirmwareUpdaterZU3;

namespace zembrak::CameraAPI {

// The camera implementation for every family that the built-in transport layer reaches (GEV, ZU3, HXS,
// JWD). It holds only transport-layer handles and works through the internal GenTL-style API.
//
// Threads: the caller's, the image-callback thread (while stream 0 runs with an image callback) and the
// event thread (while a device-event callback is set). One acquisition lock serialises start, stop and
// image retrieval; a pending GetImage holds it through its own wait, and Stop and Disconnect end that
// wait (they kill the stream's new-buffer event until they have the lock), so neither waits out the
// GetImage time-out. No lock is held while a callback runs, and neither worker thread ever takes the
// acquisition lock (Stop joins the image thread under it).
//
// Callbacks may stop, disconnect or delete this camera, and may replace the device-event callback: on a
// worker's own thread the worker is detached instead of joined, and a worker touches nothing of this
// object once a callback has returned and its state says it is to end.
//
// A camera that its device reports lost (the heartbeat failed, or the camera dropped our control) is no
// longer connected: GetImage answers ZBK_ERROR_NOT_OPENED at once, and Stop and Disconnect only release
// what the host holds.
class Camera_impl : public Camera_impl_base {
public:
    static constexpr unsigned kStreamSlots = 16;
    static constexpr int kDefaultBufferCount = 32;
    static constexpr int kMinBufferCount = 4;
    static constexpr uint64_t kBufferSizeWithoutPayloadSize = 74304000;
    static constexpr uint64_t kBufferHeadroom = 1048576;

    Camera_impl();
    ~Camera_impl() override;
    Camera_impl(const Camera_impl&) = delete;
    Camera_impl& operator=(const Camera_impl&) = delete;

    Error Connect(Handle* handle, AccessMode mode, std::string user, std::string password) override;
    Error Connect(Handle* handle, AccessMode mode) override;
    Error Disconnect() override;
    bool IsConnected() override;
    Error Start(unsigned int stream, int tcpStream, int64_t payloadSize) override;
    Error Start(int tcpStream, int64_t payloadSize) override;
    Error Stop(unsigned int stream) override;
    Error Stop() override;
    Error GetImage(unsigned int stream, Image* image, unsigned int timeout) override;
    Error GetImage(Image* image, unsigned int timeout) override;
    Error SetImageCallback(ImageCallback callback, void* user) override;
    Error LoadXmlFile(std::string& text, std::string name) override;
    char* GetXML(bool reload) override;
    Error ReadXml(std::string& text, bool reload) override;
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

    // The updaters of the two families that have one; their state tells how the last update ended.
    const FirmwareUpdater& GevFirmwareUpdater() const;
    const FirmwareUpdater& Zu3FirmwareUpdater() const;

private:
    // Closes the device (which unregisters its port and streams) and forgets every handle and the text.
    void ReleaseDevice();
    ErrorType OpenChannels(uint64_t interfaceHandle, const char* deviceId, AccessMode mode);
    // Replaces the held description and parse-checks it.
    ErrorType HoldDescription(const std::string& text);
    ErrorType StartStream(unsigned int stream, int tcpStream, int64_t payloadSize);
    ErrorType StopStream(unsigned int stream);
    // With the acquisition lock held: stops the stream and releases its buffers and event.
    void StopStreamLocked(unsigned int stream);
    // Marks the streams in `mask` (bit s for stream s) stopped and takes the image-callback thread out
    // when stream 0 is among them; the caller ends it.
    CallbackWorker MarkStopped(uint32_t mask);
    // The acquisition lock, taken after ending every GetImage that waits on a stream in `mask`: their
    // new-buffer events are killed until the lock is free. The streams must be marked stopped first, so
    // that no new wait begins.
    std::unique_lock<std::mutex> LockAcquisitionWaking(uint32_t mask);
    ErrorType WaitForImage(unsigned int stream, Image* image, unsigned int timeout, bool streamZeroForm);
    // Revokes the announced buffers of a stream and ends its new-buffer event; the stream is stopped.
    void ReleaseStreamResources(unsigned int stream);
    // The device reports its camera lost.
    bool DeviceLost() const;
    void StopEventThread();
    static void ImageCallbackLoop(const CallbackWorker::State& state, uint64_t stream, uint64_t event,
                                  ImageCallback callback, void* user);
    void EventLoop(const CallbackWorker::State& state, uint64_t event, DeviceEventCallback callback,
                   void* user);
    // One turn of the event thread's device-error step: waits up to one poll interval for an error
    // event and hands it to the callback. True when the callback was called.
    static bool DeliverDeviceError(uint64_t event, DeviceEventCallback callback, void* user);
    // Hands the queued messages of a running firmware update to the callback. False when a callback ended
    // the thread: nothing of this camera may be touched after that.
    bool DeliverFirmwareMessages(const CallbackWorker::State& state, DeviceEventCallback callback, void* user);

    uint64_t device_ = 0;
    uint64_t port_ = 0;
    std::vector<uint64_t> streams_;
    // Written under the acquisition lock; read without it by Stop, which kills them to end a wait.
    std::array<std::atomic<uint64_t>, kStreamSlots> newBufferEvents_{};
    std::unique_ptr<char[]> description_;
    std::atomic<int> bufferCount_{kDefaultBufferCount};
    std::atomic<BufferMode> bufferMode_{BM_DIRECT};
    std::array<std::atomic<bool>, kStreamSlots> started_{};
    // Per stream, the buffers announced by the last Start, until Stop revokes them.
    std::array<std::vector<uint64_t>, kStreamSlots> buffers_;
    std::mutex acquisitionLock_;
    std::unique_ptr<FirmwareUpdaterGEV> gevUpdater_;
    std::unique_ptr<FirmwareUpdaterZU3> zu3Updater_;

    // Guards the image callback, the started flag of stream 0 as Start and Stop change it, and the
    // image-callback thread, so that the callback is never replaced while a thread may still call it.
    // Held only briefly, never while waiting for a thread or a frame.
    std::mutex callbackLock_;
    ImageCallback imageCallback_ = nullptr;
    void* imageUser_ = nullptr;
    CallbackWorker imageThread_;
    // The state of the image-callback thread started last: a detached one may still be in a callback.
    std::shared_ptr<const CallbackWorker::State> imageDelivery_;

    // Guards the event thread (which holds the device-event callback) and the registration of the
    // device's error event. Never held while a thread is joined.
    std::mutex eventLock_;
    CallbackWorker eventThread_;
    uint64_t errorEvent_ = 0;
};

}  // namespace zembrak::CameraAPI
