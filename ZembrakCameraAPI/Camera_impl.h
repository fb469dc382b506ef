#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
// image retrieval; a pending GetImage holds it through its own wait. No lock is held while a callback
// runs, and neither worker thread ever takes the acquisition lock (Stop joins the image thread under it).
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
    ErrorType WaitForImage(unsigned int stream, Image* image, unsigned int timeout, bool streamZeroForm);
    // Revokes the announced buffers of a stream and ends its new-buffer event; the stream is stopped.
    void ReleaseStreamResources(unsigned int stream);
    // Copies a delivered buffer and its metadata into the image. False when the buffer's own
    // description does not fit its memory: what fits is copied and the frame counts as incomplete.
    bool FillImage(uint64_t streamHandle, uint64_t bufferHandle, Image& image, bool setCodedGeometry);
    void StopEventThread();
    void ImageCallbackLoop();
    void EventLoop();
    // Hands the queued messages of a running firmware update to the device-event callback.
    void DeliverFirmwareMessages();

    uint64_t device_ = 0;
    uint64_t port_ = 0;
    std::vector<uint64_t> streams_;
    std::array<uint64_t, kStreamSlots> newBufferEvents_{};
    std::unique_ptr<char[]> description_;
    std::atomic<int> bufferCount_{kDefaultBufferCount};
    std::atomic<BufferMode> bufferMode_{BM_DIRECT};
    std::atomic<ImageCallback> imageCallback_{nullptr};
    std::atomic<void*> imageUser_{nullptr};
    std::atomic<bool> eventThreadRunning_{false};
    std::atomic<DeviceEventCallback> eventCallback_{nullptr};
    std::atomic<void*> eventUser_{nullptr};
    std::array<std::atomic<bool>, kStreamSlots> started_{};
    std::thread eventThread_;
    std::thread imageThread_;
    // Per stream, the buffers announced by the last Start, until Stop revokes them.
    std::array<std::vector<uint64_t>, kStreamSlots> buffers_;
    std::mutex acquisitionLock_;
    std::unique_ptr<FirmwareUpdaterGEV> gevUpdater_;
    std::unique_ptr<FirmwareUpdaterZU3> zu3Updater_;
};

}  // namespace zembrak::CameraAPI
