#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ZembrakCameraAPI/PixelFormat.h"
#include "ZembrakCameraAPI/internal/AcquisitionNodeMap.h"
#include "ZembrakCameraAPI/internal/AcquisitionNodeMapCache.h"
#include "ZembrakCameraAPI/internal/CallbackWorker.h"
#include "ZembrakCameraAPI/internal/Camera_impl_base.h"
#include "ZembrakCameraAPI/internal/StreamAcquisition.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

class FirmwareUpdater;
class FirmwareUpdaterGEV;
class FirmwareUpdaterZU3;

namespace zembrak::CameraAPI {

// The camera implementation for every family that the built-in transport layer reaches (GEV, ZU3, HXS,
// JWD). It holds only transport-layer handles and works through the internal GenTL-style API.
//
// Threads: the callers', the image-callback thread (while stream 0 runs with an image callback) and the
// event thread (while a device-event callback is set). Each stream has its own acquisition state
// (StreamAcquisition): a Start is one step for every Stop of the same stream, from the settings it reads
// from the description to the camera's "AcquisitionStart", and the Stop sends "AcquisitionStop" after it
// (only when no other stream runs: the camera's commands act on all its streams);
// GetImage holds no lock while it waits, so it holds up nothing of another stream; Stop of a stream ends
// the waits on that stream only and waits for them to return before it releases the stream's buffers. No
// lock is held while a callback runs, and no image-callback or event thread is joined while a stream's
// control lock is held (the transport stream's own threads are: see platform/LockOrder.def).
//
// Connect, Disconnect and the destructor must not overlap other calls on the object: the Camera facade
// sees to that, and calls Interrupt first to end the waits of calls still inside.
//
// Callbacks may stop, disconnect or delete this camera, and may replace the device-event callback: on a
// worker's own thread the worker is detached instead of joined, and a worker touches nothing of this
// object once a callback has returned and its state says it is to end.
//
// Disconnect (and the destructor) stops every stream as Stop does and, when this connection told the camera
// to start, tells it to stop before control is given up: a camera left acquiring goes on sending to a
// controller that is gone, and one that takes its stream destination only at a start sends the next
// controller nothing.
//
// A camera that its device reports lost (the heartbeat failed, or the camera dropped our control) is no
// longer connected: GetImage answers ZBK_ERROR_NOT_OPENED at once, and Stop and Disconnect only release
// what the host holds.
class Camera_impl : public Camera_impl_base {
public:
    static constexpr unsigned kStreamSlots = 16;
    static constexpr int kDefaultBufferCount = 32;
    static constexpr int kMinBufferCount = 4;
    // A data stream's buffer table holds buffer handles 1 to 65535: no stream can take more buffers.
    static constexpr int kMaxBufferCount = 65535;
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

    // The updaters of the two families that have one; their state tells how the last update ended.
    const FirmwareUpdater& GEVFirmwareUpdater() const;
    const FirmwareUpdater& ZU3FirmwareUpdater() const;

private:
    // A spare block of a stream's buffer size, kept between two frames: the stream gets it in place of
    // the buffer whose memory a frame's image takes over.
    struct FrameBlock {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t size = 0;
    };

    // The acquisition state of one stream index. The functions that need a stream's control lock name it
    // as acquisition_[s].acquisition.Control(), and touch the stream's fields through acquisition_[s]: the
    // analysis does not see through a local reference.
    struct StreamState {
        StreamAcquisition acquisition;
        // The new-buffer event: changed by a Start or Stop, with the control lock held, and read by the
        // waits and by Stop's wake-up of them, without it.
        uint64_t event ZBK_GUARDED_BY(acquisition.Lock()) = 0;
        // The buffers announced by the last Start, until a Stop revokes them, and whether the transport
        // stream runs (a Stop marks the stream stopped before it gets to stop it).
        std::vector<uint64_t> buffers ZBK_GUARDED_BY(acquisition.Control());
        bool running ZBK_GUARDED_BY(acquisition.Control()) = false;
        // The block the last GetImage got back from its image, for the next one.
        FrameBlock spare ZBK_GUARDED_BY(acquisition.Lock());
    };

    // Closes the device (which unregisters its port and streams) and forgets every handle and the text.
    void ReleaseDevice();
    ErrorType OpenChannels(uint64_t interfaceHandle, const char* deviceId, AccessMode mode);
    // Last step of a connection, with the device and its channels open: notes the device's transport layer
    // and reads its description; a device whose description cannot be read is closed again.
    Error ReadDescriptionOrRelease();
    // Replaces the held description and parse-checks it.
    ErrorType HoldDescription(const std::string& text);
    ErrorType StartStream(unsigned int stream);
    // Opens the transport stream with the settings read from the description. ZBK_OK when it runs.
    ErrorType OpenTransportStream(unsigned int stream, uint64_t since,
                                  const AcquisitionNodeMap::StartSettings& settings)
        ZBK_REQUIRES(acquisition_[stream].acquisition.Control());
    // Announces the buffers, makes the first `residentBytes` of each resident (the part frames fill; none
    // when 0) and queues them; the number queued. With resident bytes, the stream's spare block is made
    // ready the same way.
    int AnnounceBuffers(unsigned int stream, uint64_t bufferSize, uint64_t residentBytes)
        ZBK_REQUIRES(acquisition_[stream].acquisition.Control());
    // DSStartAcquisition, ended early by a Stop or an Interrupt. GC_ERR_ABORT when a Stop (since `since`)
    // or an Interrupt came.
    int32_t OpenStream(unsigned int stream, uint64_t since)
        ZBK_REQUIRES(acquisition_[stream].acquisition.Control());
    // Marks the stream started unless a Stop came since `since`, and starts the image-callback thread of
    // stream 0 when a callback is set.
    ErrorType MarkStarted(unsigned int stream, uint64_t since)
        ZBK_REQUIRES(commandLock_, acquisition_[stream].acquisition.Control());
    // When a stopping stream sends the camera "AcquisitionStop" (before the stream stops, and only when no
    // other stream of the camera runs): a Stop always, a Disconnect when this connection started the camera.
    enum class StopCommand { kAlways, kWhenStartedHere };
    ErrorType StopStream(unsigned int stream, StopCommand command);
    // "AcquisitionStop" to a camera that is still ours. Its callers hold the stopping stream's control
    // lock too, but the command is the camera's, not the stream's.
    void SendStopCommand() ZBK_REQUIRES(commandLock_);
    // With the command lock held: a stream other than `stream` is started.
    bool AnotherStreamStarted(unsigned int stream) const ZBK_REQUIRES(commandLock_);
    // Marks the stream stopped, so that no wait begins, and ends a Start that is opening it. The
    // image-callback thread of stream 0 is taken out; the caller ends it.
    CallbackWorker RequestStop(unsigned int stream, bool& counted);
    // Ends the waits of GetImage calls on the stream and waits until they have left.
    void WakeWaiters(unsigned int stream);
    // Ends an image-callback thread taken out by RequestStop.
    void EndImageThread(CallbackWorker worker, bool counted);
    // Stops the transport stream and releases its buffers and event.
    void StopStreamLocked(unsigned int stream) ZBK_REQUIRES(acquisition_[stream].acquisition.Control());
    ErrorType WaitForImage(unsigned int stream, Image* image, unsigned int timeout, bool streamZeroForm);
    // Fills the image from a delivered buffer, which stays delivered. Where the image can take the
    // buffer's memory the two exchange blocks (the buffer gets `spare`, or a new block, and `spare`
    // what the image held before); otherwise the frame is copied. False for a frame the stream marked
    // incomplete, and when the buffer's own description does not fit its memory (what fits is taken).
    static bool FillImage(uint64_t stream, uint64_t buffer, Image& image, bool setCodedGeometry,
                          FrameBlock& spare);
    // The image takes the frame in the buffer's memory, which holds at least `needed` bytes of it; false,
    // with the image untouched, when it cannot (the frame is then to be copied from `frame`, which stays
    // valid until `spare` changes again).
    // A block that must be made anew goes to the stream with its first `frameBytes` resident.
    static bool TakeFrameMemory(uint64_t stream, uint64_t buffer, uint64_t bufferSize, uint64_t frameBytes,
                                Image& image, int width, int height, PixelFormat format, unsigned chunkSize,
                                FrameBlock& spare);
    // A block of `size` bytes with its first `resident` bytes faulted in; empty when memory runs out. Left
    // uninitialised as the stream's own buffers are: a frame is written there before anyone reads it.
    static FrameBlock NewFrameBlock(std::size_t size, std::size_t resident);
    // Revokes the announced buffers of a stream and ends its new-buffer event; the stream is stopped.
    void ReleaseStreamResources(unsigned int stream) ZBK_REQUIRES(acquisition_[stream].acquisition.Control());
    bool Started(unsigned int stream);
    // Every stream takes Starts and waits again after an Interrupt.
    void ResetInterruption();
    // The device reports its camera lost.
    bool DeviceLost() const;
    void StopEventThread();
    // Marks the event thread to end, wakes its wait, then joins it (or detaches it on its own thread).
    void EndEventThread(CallbackWorker worker);
    // Makes the event thread's wait look at its state and at the firmware messages.
    void WakeEventThread();
    // Takes each frame out of its buffer under `delivery`, which the buffers' revocation takes too. Every
    // complete frame goes to the callback, the first one included: the thread starts once the camera has
    // been told to start, so no frame of an earlier acquisition is waiting.
    static void ImageCallbackLoop(const CallbackWorker::State& state, uint64_t stream, uint64_t event,
                                  ImageCallback callback, void* user, platform::Mutex& delivery);
    void EventLoop(const CallbackWorker::State& state, uint64_t event, DeviceEventCallback callback,
                   void* user);
    // One turn of the event thread's device-error step: waits for an error event and hands it to the
    // callback, or returns when the thread is to end or firmware messages were queued. True when the
    // callback was called.
    bool DeliverDeviceError(const CallbackWorker::State& state, uint64_t event, DeviceEventCallback callback,
                            void* user);
    // The event thread's wait where there is no error event to wait on (or none that can be taken), for
    // as long as `keepWaiting` holds; `limit` bounds it.
    void WaitForEventThreadWake(const std::function<bool()>& keepWaiting,
                                std::optional<std::chrono::milliseconds> limit);
    // Hands the queued messages of a running firmware update to the callback. False when a callback ended
    // the thread: nothing of this camera may be touched after that.
    bool DeliverFirmwareMessages(const CallbackWorker::State& state, DeviceEventCallback callback,
                                 void* user);

    // Written only by Connect and Disconnect, which no other call overlaps.
    uint64_t device_ = 0;
    uint64_t port_ = 0;
    std::vector<uint64_t> streams_;
    // The family's transport-layer type ("GEV", "ZU3", ...), read at connect.
    std::string tlType_;

    // Guards the description text (a reload may replace it while another thread copies it).
    platform::Mutex descriptionLock_{platform::LockLevel::CameraDescription};
    std::unique_ptr<char[]> description_ ZBK_GUARDED_BY(descriptionLock_);
    // Read without the lock by IsConnected and Disconnect; changed with the description under it.
    std::atomic<bool> hasDescription_{false};

    std::atomic<int> bufferCount_{kDefaultBufferCount};
    std::atomic<BufferMode> bufferMode_{BM_DIRECT};
    std::array<StreamState, kStreamSlots> acquisition_;
    // The node map of the held description, for the Starts and Stops.
    AcquisitionNodeMapCache nodeMaps_{*this};
    std::unique_ptr<FirmwareUpdaterGEV> gevUpdater_;
    std::unique_ptr<FirmwareUpdaterZU3> zu3Updater_;

    // The camera's acquisition commands act on all its streams: "AcquisitionStart" and the started mark of
    // the stream that sent it, and a Stop's look at the other streams and its "AcquisitionStop", each go
    // together. Lock order: platform/LockOrder.def.
    platform::Mutex commandLock_ ZBK_ACQUIRED_BEFORE(callbackLock_){platform::LockLevel::CameraCommand};
    // This connection sent "AcquisitionStart" (or was sending it) and no "AcquisitionStop" since.
    bool cameraStarted_ ZBK_GUARDED_BY(commandLock_) = false;

    // Guards the image callback, the image-callback thread and, with the stream's state lock taken after
    // it, stream 0's started flag as Start and Stop change it: the callback is never replaced while a
    // thread may still call it. Held only briefly, never while waiting for a thread or a frame.
    platform::Mutex callbackLock_{platform::LockLevel::CameraCallback};
    ImageCallback imageCallback_ ZBK_GUARDED_BY(callbackLock_) = nullptr;
    void* imageUser_ ZBK_GUARDED_BY(callbackLock_) = nullptr;
    CallbackWorker imageThread_ ZBK_GUARDED_BY(callbackLock_);
    // Image-callback threads that a Stop on another thread is ending right now: until they are joined
    // they may still begin a call with the callback they were started with.
    int endingDeliveries_ ZBK_GUARDED_BY(callbackLock_) = 0;
    // Held by an image-callback thread while it reads a delivered buffer and queues it again (never while
    // it calls the callback), and by the revocation of the buffers: a thread that another Stop is still
    // ending never reads memory that this Stop has freed. Shared with the threads, which may outlive
    // the camera.
    std::shared_ptr<platform::Mutex> delivery_ =
        std::make_shared<platform::Mutex>(platform::LockLevel::CameraDelivery);

    // Guards the event thread (which holds the device-event callback) and the registration of the
    // device's error event. Never held while a thread is joined.
    platform::Mutex eventLock_{platform::LockLevel::CameraEvents};
    CallbackWorker eventThread_ ZBK_GUARDED_BY(eventLock_);
    uint64_t errorEvent_ ZBK_GUARDED_BY(eventLock_) = 0;
    // Set by a firmware updater that queued messages, taken by the event thread.
    std::atomic<bool> firmwareQueued_{false};
    // Where the event thread waits when the device offers no error event to wait on. Guards nothing: the
    // wait's condition is read from atomics, and the lock only keeps a wake from falling between the
    // thread's look at them and its sleep.
    platform::Mutex eventWakeLock_{platform::LockLevel::CameraEventWake};
    std::condition_variable eventWake_;
};

}  // namespace zembrak::CameraAPI
