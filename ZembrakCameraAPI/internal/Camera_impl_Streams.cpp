#include "ZembrakCameraAPI/internal/Camera_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "ZembrakCameraAPI/Exception.h"
#include "ZembrakCameraAPI/Image.h"
#include "ZembrakCameraAPI/internal/Camera_impl_Helpers.h"
#include "ZembrakCameraAPI/internal/GenTLErrorMap.h"
#include "gentl/core/DataStream.h"
#include "gentl/core/EventData.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "platform/MutexLock.h"
#include "platform/Prefault.h"

namespace zembrak::CameraAPI {

using namespace zembrak::GenTL;

using CameraImplHelpers::LittleEndian64;

namespace {

// What a frame's delivery reads of its buffer; a figure the buffer does not answer keeps its default.
struct DeliveredBuffer {
    uint64_t dataSize = 0;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t payloadType = 0;
    uint64_t pixelFormat = 0;
    uint64_t frameId = 0;
    uint64_t timestamp = 0;
    uint64_t chunkSize = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint8_t hasChunk = 0;
    uint8_t incomplete = 0;
    int32_t frameType = FT_UNKNOWN;
    int32_t triggerSource = TRIG_UNKNOWN;
};

DeliveredBuffer ReadDeliveredBuffer(uint64_t stream, uint64_t buffer) {
    DeliveredBuffer d;
    const DeliveredBuffer defaults;
    const auto query = [](int32_t command, auto& value) {
        return BufferInfoQuery{command, &value, sizeof value, GC_ERR_ERROR};
    };
    BufferInfoQuery queries[] = {
        query(BUFFER_INFO_DATA_SIZE, d.dataSize),
        query(BUFFER_INFO_BASE, d.base),
        query(BUFFER_INFO_SIZE, d.size),
        query(BUFFER_INFO_PAYLOADTYPE, d.payloadType),
        query(BUFFER_INFO_PIXELFORMAT, d.pixelFormat),
        query(BUFFER_INFO_FRAMEID, d.frameId),
        query(BUFFER_INFO_TIMESTAMP, d.timestamp),
        query(BUFFER_INFO_DELIVERED_CHUNKPAYLOADSIZE, d.chunkSize),
        query(BUFFER_INFO_WIDTH, d.width),
        query(BUFFER_INFO_HEIGHT, d.height),
        query(BUFFER_INFO_CONTAINS_CHUNKDATA, d.hasChunk),
        query(BUFFER_INFO_IS_INCOMPLETE, d.incomplete),
        query(BUFFER_INFO_FRAME_TYPE, d.frameType),
        query(BUFFER_INFO_TRIGGER_SOURCE, d.triggerSource),
    };
    if (DSGetBufferInfos(stream, buffer, queries) != GC_ERR_SUCCESS) {
        return defaults;
    }
    // A figure that failed may have been written in part: it goes back to its default.
    auto* const bytes = reinterpret_cast<uint8_t*>(&d);
    for (const BufferInfoQuery& q : queries) {
        if (q.result != GC_ERR_SUCCESS) {
            const auto offset = static_cast<uint8_t*>(q.destination) - bytes;
            std::memcpy(bytes + offset, reinterpret_cast<const uint8_t*>(&defaults) + offset, q.size);
        }
    }
    return d;
}

constexpr auto kStreamOpenRetryPause = std::chrono::milliseconds(10);

}  // namespace

Error Camera_impl::Start(unsigned int stream) {
    return StartStream(stream);
}

Error Camera_impl::Start() {
    return StartStream(0);
}

bool Camera_impl::Started(unsigned int s) {
    return acquisition_[s].acquisition.Started();
}

ErrorType Camera_impl::StartStream(unsigned int s) {
    if (s >= kStreamSlots) {
        return ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    StreamState& state = acquisition_[s];
    StreamAcquisition& acquisition = state.acquisition;
    const uint64_t since = acquisition.StartMark();
    const platform::MutexLock control(acquisition.Control());
    if (!acquisition.BeginStart()) {
        return ZBK_ERROR_ALREADY_STARTED;
    }
    if (s >= streams_.size()) {
        return ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    if (acquisition.Interrupted() || DeviceLost()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    // The settings come from the description through a node map on this implementation: one that a Stop
    // meanwhile counts against this Start.
    std::optional<AcquisitionNodeMap> nodeMap;
    AcquisitionNodeMap::StartSettings settings;
    try {
        nodeMap.emplace(*this);
        settings = nodeMap->ReadStartSettings(tlType_ == "GEV");
    } catch (const Exception& e) {
        return e.Type();
    }
    if (acquisition.Stopped(since)) {
        return ZBK_ERROR_FAILED_TO_START;
    }
    if (const ErrorType opened = OpenTransportStream(s, since, settings); opened != ZBK_OK) {
        return opened;
    }
    // The camera is told to start once the host receives: it would otherwise send its first frames to a
    // stream that drops them. A camera that refuses the command sends nothing, so the Start fails. The
    // command and the stream's mark go together for the Stops of the camera's other streams.
    const platform::MutexLock command(commandLock_);
    // Counted before it is sent: a camera may act on a command whose answer never comes back.
    cameraStarted_ = true;
    if (!nodeMap->Command("AcquisitionStart")) {
        std::printf("AcquisitionStart failed.\n");
        StopStreamLocked(s);
        return ZBK_ERROR_FAILED_TO_START;
    }
    // A Stop that came meanwhile waits for the control lock: it sends "AcquisitionStop" after the
    // command above and stops the stream.
    return MarkStarted(s, since);
}

ErrorType Camera_impl::OpenTransportStream(unsigned int s, uint64_t since,
                                           const AcquisitionNodeMap::StartSettings& settings) {
    StreamState& state = acquisition_[s];
    const uint64_t stream = streams_[s];
    if (state.running) {
        // A Stop has marked the stream stopped and waits for the control lock: its work is done here, so
        // that this Start opens the stream afresh (the Stop then stops what this Start opened).
        WakeWaiters(s);
        StopStreamLocked(s);
    } else if (!state.buffers.empty() || state.event != 0) {
        // Buffers of an earlier start that failed without a Stop would otherwise stay announced.
        ReleaseStreamResources(s);
    }
    const uint64_t bufferSize = settings.payloadSize < 1
                                    ? kBufferSizeWithoutPayloadSize
                                    : static_cast<uint64_t>(settings.payloadSize) + kBufferHeadroom;
    // What the frames fill is made resident before the camera starts: the first frames would otherwise
    // fault in every page of every buffer on the receive path, and a busy machine loses frames while it
    // does. Without a payload size nothing is known to fill the buffers, and nothing is made resident.
    const uint64_t residentBytes = settings.payloadSize < 1 ? 0 : static_cast<uint64_t>(settings.payloadSize);
    if (AnnounceBuffers(s, bufferSize, residentBytes) < kMinBufferCount) {
        // Too few buffers to stream with: nothing is kept, and the caller learns it now rather than
        // from frames that never come.
        ReleaseStreamResources(s);
        return ZBK_ERROR_FAILED_TO_START;
    }
    uint64_t event = 0;
    if (GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS) {
        event = 0;
    }
    {
        const platform::MutexLock guard(state.acquisition.Lock());
        state.event = event;
    }
    const uint32_t tcpMode = settings.tcpStream == SP_TCP ? 1 : 0;
    uint64_t regSize = sizeof tcpMode;
    GCWritePort(stream, DataStream::kTCPStreamModeAddress, &tcpMode, &regSize);

    const int32_t rc = OpenStream(s, since);
    const bool stopped = state.acquisition.Stopped(since);
    if (rc != GC_ERR_SUCCESS) {
        // The buffers and the event stay until the Stop.
        std::printf("error : %d\n", rc);
        return stopped ? ZBK_ERROR_FAILED_TO_START : GenTLErrorMap::StreamStart(rc);
    }
    state.running = true;
    if (stopped) {
        // A Stop came while the stream opened; it releases the rest once it has the stream.
        StopStreamLocked(s);
        return ZBK_ERROR_FAILED_TO_START;
    }
    return ZBK_OK;
}

int Camera_impl::AnnounceBuffers(unsigned int s, uint64_t bufferSize, uint64_t residentBytes) {
    StreamState& state = acquisition_[s];
    const uint64_t stream = streams_[s];
    state.buffers.assign(static_cast<std::size_t>(bufferCount_.load()), 0);
    for (auto& buffer : state.buffers) {
        if (const int32_t rc = DSAllocAndAnnounceBuffer(stream, bufferSize, &buffer); rc != GC_ERR_SUCCESS) {
            std::printf("error : %d\n", rc);
            buffer = 0;
        } else if (residentBytes > 0) {
            DSPrefaultBuffer(stream, buffer, residentBytes);
        }
    }
    if (residentBytes > 0 && bufferSize <= std::numeric_limits<std::size_t>::max()) {
        // The first GetImage hands the stream this block in place of the buffer its image takes.
        FrameBlock spare =
            NewFrameBlock(static_cast<std::size_t>(bufferSize), static_cast<std::size_t>(residentBytes));
        const platform::MutexLock guard(state.acquisition.Lock());
        state.spare = std::move(spare);
    }
    int queued = 0;
    for (const uint64_t buffer : state.buffers) {
        if (const int32_t rc = DSQueueBuffer(stream, buffer); rc != GC_ERR_SUCCESS) {
            std::printf("error : %d\n", rc);
        } else {
            ++queued;
        }
    }
    return queued;
}

int32_t Camera_impl::OpenStream(unsigned int s, uint64_t since) {
    StreamAcquisition& acquisition = acquisition_[s].acquisition;
    const uint64_t stream = streams_[s];
    int32_t rc = GC_ERR_SUCCESS;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Once more after a short pause: the camera may still be closing a previous connection.
        if (attempt > 0 && acquisition.PauseUnlessStopped(since, kStreamOpenRetryPause)) {
            return GC_ERR_ABORT;
        }
        if (!acquisition.BeginAbortable(since)) {
            return GC_ERR_ABORT;
        }
        rc = DSStartAcquisition(stream);
        acquisition.EndAbortable();
        if (rc != GC_ERR_HTTPS_STREAM_OPEN) {
            break;
        }
    }
    return rc;
}

ErrorType Camera_impl::MarkStarted(unsigned int s, uint64_t since) {
    StreamState& state = acquisition_[s];
    bool threadFailed = false;
    {
        const platform::MutexLock callbackGuard(callbackLock_);
        // Read under the callback lock, which stays held until the thread has started.
        ImageCallback callback = s == 0 ? imageCallback_ : nullptr;
        void* user = s == 0 ? imageUser_ : nullptr;
        const bool started = state.acquisition.MarkStarted(since);
        if (!started) {
            return ZBK_ERROR_FAILED_TO_START;
        }
        if (callback == nullptr) {
            return ZBK_OK;
        }
        // Started with the flag, under the same lock, so that a Stop finds either both or neither. The
        // thread gets everything it needs by value: it must not reach into this object once a callback
        // has stopped or deleted the camera.
        const uint64_t stream = streams_[s];
        const uint64_t event = state.event;
        if (imageThread_.Start([stream, event, callback, user,
                                delivery = delivery_](const CallbackWorker::State& workerState) {
                ImageCallbackLoop(workerState, stream, event, callback, user, *delivery);
            })) {
            return ZBK_OK;
        }
        threadFailed = true;
        state.acquisition.RequestStop();
    }
    if (threadFailed) {
        StopStreamLocked(s);
    }
    return ZBK_ERROR_FAILED_TO_START;
}

void Camera_impl::ReleaseStreamResources(unsigned int s) {
    StreamState& state = acquisition_[s];
    const uint64_t stream = streams_[s];
    // A GetImage that another Stop woke may still be reading its buffer: the buffers stay until it has
    // left. No new one comes, since the stream is not started.
    WakeWaiters(s);
    uint64_t event = 0;
    FrameBlock spare;
    {
        const platform::MutexLock guard(state.acquisition.Lock());
        event = std::exchange(state.event, 0);
        spare = std::exchange(state.spare, {});
    }
    if (event != 0) {
        EventKill(event);
        GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    }
    DSFlushQueue(stream);
    // An image-callback thread that a Stop on another thread is still ending may be reading a buffer.
    const platform::MutexLock delivery(*delivery_);
    for (const uint64_t buffer : state.buffers) {
        void* memory = nullptr;
        void* privateData = nullptr;
        const int32_t rc = DSRevokeBuffer(stream, buffer, &memory, &privateData);
        if (rc != GC_ERR_SUCCESS && rc != GC_ERR_INVALID_HANDLE) {
            std::printf("Revoke buffer error %d\n", rc);
        }
    }
    state.buffers.clear();
}

Error Camera_impl::Stop(unsigned int stream) {
    if (stream >= kStreamSlots) {
        return ZBK_ERROR_INVALID_CHANNEL_NUMBER;
    }
    return StopStream(stream, StopCommand::kAlways);
}

Error Camera_impl::Stop() {
    StopStream(0, StopCommand::kAlways);
    return ZBK_OK;
}

ErrorType Camera_impl::StopStream(unsigned int s, StopCommand command) {
    StreamState& state = acquisition_[s];
    for (;;) {
        // Marked before anything is waited for: the image-callback thread polls its own state, a pending
        // GetImage is ended rather than waited out, and a Start in progress gives up.
        bool counted = false;
        CallbackWorker worker = RequestStop(s, counted);
        if (worker.Joinable()) {
            // Ended without the stream's lock: its callback may be starting or stopping this stream.
            EndImageThread(std::move(worker), counted);
            continue;
        }
        WakeWaiters(s);
        const platform::MutexLock control(state.acquisition.Control());
        bool restarted = false;
        {
            const platform::MutexLock callbackGuard(callbackLock_);
            // A Start that came in between has run now; it is stopped in the next round.
            restarted = state.acquisition.Started() || (s == 0 && imageThread_.Joinable());
        }
        if (restarted) {
            continue;
        }
        if (s >= streams_.size()) {
            return s == 0 ? ZBK_OK : ZBK_ERROR_INVALID_CHANNEL_NUMBER;
        }
        // Sent after the command of any Start this Stop overlapped, which held the control lock. The
        // command stops the whole camera: while another stream of it runs, the camera goes on.
        {
            const platform::MutexLock commandGuard(commandLock_);
            if ((command == StopCommand::kAlways || cameraStarted_) && !AnotherStreamStarted(s)) {
                SendStopCommand();
            }
        }
        StopStreamLocked(s);
        return ZBK_OK;
    }
}

bool Camera_impl::AnotherStreamStarted(unsigned int s) const {
    for (unsigned other = 0; other < kStreamSlots; ++other) {
        if (other != s && acquisition_[other].acquisition.Started()) {
            return true;
        }
    }
    return false;
}

void Camera_impl::SendStopCommand() {
    // A camera that is gone (or no longer ours) is not sent the command: it would not answer, and the
    // host's side of the stream is to be released at once.
    if (!IsConnected()) {
        return;
    }
    try {
        // Stopping the stream matters more than the camera's own stop command: a refusal is not waited on,
        // and a Disconnect tries once more.
        if (AcquisitionNodeMap(*this).Command("AcquisitionStop")) {
            cameraStarted_ = false;
        }
    } catch (const Exception&) {
        // The description does not load: there is no command to send.
        cameraStarted_ = false;
    }
}

CallbackWorker Camera_impl::RequestStop(unsigned int s, bool& counted) {
    StreamState& state = acquisition_[s];
    CallbackWorker worker;
    bool opening = false;
    counted = false;
    {
        const platform::MutexLock callbackGuard(callbackLock_);
        opening = state.acquisition.RequestStop();
        if (s == 0 && imageThread_.Joinable()) {
            // A thread that stops itself is detached, not joined: it begins no call after this one.
            counted = !imageThread_.OnOwnThread();
            endingDeliveries_ += counted ? 1 : 0;
            worker = std::move(imageThread_);
        }
    }
    if (opening && s < streams_.size()) {
        DSAbortStart(streams_[s]);
    }
    return worker;
}

void Camera_impl::EndImageThread(CallbackWorker worker, bool counted) {
    worker.End();
    if (counted) {
        const platform::MutexLock guard(callbackLock_);
        --endingDeliveries_;
    }
}

void Camera_impl::WakeWaiters(unsigned int s) {
    StreamState& state = acquisition_[s];
    // The event stays closed until the next Start registers it again, so a GetImage that is counted in
    // but has not begun its wait yet ends as soon as it does.
    state.acquisition.EndWaits([&state] {
        uint64_t event = 0;
        {
            const platform::MutexLock guard(state.acquisition.Lock());
            event = state.event;
        }
        if (event != 0) {
            EventClose(event);
        }
    });
}

void Camera_impl::StopStreamLocked(unsigned int s) {
    if (s >= streams_.size()) {
        return;
    }
    DSStopAcquisition(streams_[s]);
    acquisition_[s].running = false;
    ReleaseStreamResources(s);
}

Error Camera_impl::GetImage(unsigned int stream, Image* image, unsigned int timeout) {
    return WaitForImage(stream, image, timeout, false);
}

Error Camera_impl::GetImage(Image* image, unsigned int timeout) {
    return WaitForImage(0, image, timeout, true);
}

ErrorType Camera_impl::WaitForImage(unsigned int s, Image* image, unsigned int timeout, bool streamZeroForm) {
    {
        const platform::MutexLock guard(callbackLock_);
        if (imageCallback_ != nullptr) {
            return ZBK_OK;
        }
    }
    if (s >= kStreamSlots) {
        return ZBK_ERROR_NOT_STARTED;
    }
    if (image == nullptr) {
        return ZBK_ERROR_INVALID_ARGUMENT;
    }
    if (s >= streams_.size()) {
        return ZBK_ERROR_NOT_STARTED;
    }
    if (DeviceLost()) {
        return ZBK_ERROR_NOT_OPENED;
    }
    StreamState& state = acquisition_[s];
    uint64_t event = 0;
    // Until this call has left, a Stop keeps the stream's buffers announced.
    StreamAcquisition::Waiter waiting;
    switch (state.acquisition.Enter(waiting, [&] { event = state.event; })) {
        case StreamAcquisition::Entry::kNotStarted:
            return ZBK_ERROR_NOT_STARTED;
        case StreamAcquisition::Entry::kInterrupted:
            return ZBK_ERROR_FAILED;
        case StreamAcquisition::Entry::kEntered:
            break;
    }
    uint8_t item[EventData::kNewBufferSize] = {};
    uint64_t size = sizeof item;
    const int32_t rc = EventGetData(event, item, &size, timeout);
    if (rc == GC_ERR_TIMEOUT) {
        return ZBK_ERROR_TIMEOUT;
    }
    if (rc == GC_ERR_BUFFER_TOO_SMALL) {
        return ZBK_ERROR_BUFFER_TOO_SMALL;
    }
    if (rc != GC_ERR_SUCCESS || size < sizeof item) {
        // Ended by a Stop or Disconnect, or by the loss of the camera.
        return DeviceLost() ? ZBK_ERROR_NOT_OPENED : ZBK_ERROR_FAILED;
    }
    const uint64_t stream = streams_[s];
    const uint64_t buffer = LittleEndian64(item);
    FrameBlock spare;
    {
        const platform::MutexLock guard(state.acquisition.Lock());
        spare = std::move(state.spare);
    }
    const bool incomplete = !FillImage(stream, buffer, *image, streamZeroForm, spare);
    DSQueueBuffer(stream, buffer);
    {
        // Put back while this call still counts as a waiter: a Stop frees it with the buffers.
        const platform::MutexLock guard(state.acquisition.Lock());
        if (!state.spare.bytes) {
            state.spare = std::move(spare);
        }
    }
    if (incomplete) {
        return ZBK_ERROR_INCOMPLETE_IMAGE;
    }
    if (streamZeroForm && image->data_size == 0) {
        return ZBK_ERROR_FAILED;
    }
    return ZBK_OK;
}

Camera_impl::FrameBlock Camera_impl::NewFrameBlock(std::size_t size, std::size_t resident) {
    FrameBlock block;
    block.bytes.reset(new (std::nothrow) uint8_t[size]);
    if (block.bytes) {
        block.size = size;
        platform::Prefault::Writable({block.bytes.get(), std::min(resident, size)});
    }
    return block;
}

bool Camera_impl::TakeFrameMemory(uint64_t stream, uint64_t buffer, uint64_t bufferSize, uint64_t frameBytes,
                                  Image& image, int width, int height, PixelFormat format, unsigned chunkSize,
                                  FrameBlock& spare) {
    if (bufferSize > std::numeric_limits<std::size_t>::max()) {
        return false;
    }
    const auto size = static_cast<std::size_t>(bufferSize);
    if (!spare.bytes || spare.size < size) {
        // Faulted in here, on the caller's thread, so that the receive path does not when the stream
        // fills it with a later frame.
        spare = NewFrameBlock(size, static_cast<std::size_t>(std::min<uint64_t>(frameBytes, bufferSize)));
        if (!spare.bytes) {
            return false;
        }
    }
    if (DSExchangeBufferMemory(stream, buffer, spare.bytes, spare.size) != GC_ERR_SUCCESS) {
        return false;
    }
    // The spare now holds the frame, in a block of at least the buffer's size; the image takes it and
    // hands back its previous block, which the stream can take next time when it is large enough.
    spare.size = size;
    if (!image.CreateOnBlock(width, height, format, chunkSize, spare.bytes, spare.size)) {
        return false;
    }
    if (spare.size < size) {
        spare = {};
    }
    return true;
}

bool Camera_impl::FillImage(uint64_t stream, uint64_t buffer, Image& image, bool setCodedGeometry,
                            FrameBlock& spare) {
    const DeliveredBuffer delivered = ReadDeliveredBuffer(stream, buffer);
    uint64_t dataSize = delivered.dataSize;
    const uint64_t base = delivered.base;
    const uint64_t bufferSize = delivered.size;
    const uint64_t payloadType = delivered.payloadType;
    const uint64_t pixelFormat = delivered.pixelFormat;
    uint64_t chunkSize = delivered.chunkSize;
    const bool hasChunk = delivered.hasChunk != 0;

    FrameType frameType = FT_UNKNOWN;
    if (payloadType == PT_ZBK_H264 || payloadType == PT_ZBK_H265) {
        frameType = static_cast<FrameType>(delivered.frameType);
    } else if (payloadType == PT_JPEG) {
        frameType = FT_JPEG;
    } else if (payloadType == PT_IMAGE) {
        frameType = FT_IMAGE;
    }
    const auto trigger = static_cast<TriggerSource>(delivered.triggerSource);

    // The buffer's own figures are untrusted: nothing is read beyond the memory the buffer has.
    bool consistent = true;
    const auto* memory = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(base));
    if (dataSize > bufferSize) {
        dataSize = bufferSize;
        consistent = false;
    }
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
    if (memory == nullptr || payloadBytes > std::numeric_limits<uint32_t>::max()) {
        return false;
    }

    try {
        if (payloadType == PT_IMAGE) {
            const uint64_t width = delivered.width;
            const uint64_t height = delivered.height;
            const uint64_t bits = (pixelFormat >> 16) & 0xFF;
            if (width > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
                height > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                return false;
            }
            const auto format = static_cast<PixelFormat>(static_cast<uint32_t>(pixelFormat));
            const uint64_t needed = width * bits * height / 8;
            // A whole frame changes owner; anything else is copied, so that the image never shows bytes
            // the frame did not bring.
            const bool taken =
                needed <= payloadBytes &&
                TakeFrameMemory(stream, buffer, bufferSize, dataSize, image, static_cast<int>(width),
                                static_cast<int>(height), format, static_cast<unsigned>(chunkSize), spare);
            if (!taken) {
                image.Create(static_cast<int>(width), static_cast<int>(height), format,
                             static_cast<unsigned>(chunkSize));
                const uint64_t copied = std::min<uint64_t>({needed, payloadBytes, image.AllocatedDataSize()});
                image.Copy(payload, static_cast<unsigned>(copied));
                if (copied < needed) {
                    std::memset(image.data + copied, 0, image.AllocatedDataSize() - copied);
                    consistent = false;
                }
            }
            if (chunkSize > 0 && image.AllocatedChunkSize() >= chunkSize) {
                std::memcpy(image.chunk_data, chunk, chunkSize);
            }
        } else if (payloadType == PT_JPEG || payloadType == PT_ZBK_H264 || payloadType == PT_ZBK_H265) {
            image.CreateJPEG(0, 0, image.pixel_format, static_cast<unsigned>(payloadBytes),
                             static_cast<unsigned>(chunkSize));
            if (payloadBytes > 0) {
                std::memcpy(image.data, payload, payloadBytes);
            }
            if (chunkSize > 0) {
                std::memcpy(image.chunk_data, chunk, chunkSize);
            }
            if (payloadType != PT_JPEG) {
                image.payload_type = static_cast<PayloadType>(payloadType);
                if (setCodedGeometry) {
                    image.width = static_cast<int32_t>(delivered.width);
                    image.height = static_cast<int32_t>(delivered.height);
                }
            }
        }
    } catch (const std::exception&) {
        // Geometry the image cannot hold: the frame is reported, its pixels are not.
        consistent = false;
    }
    image.frame_num = delivered.frameId;
    image.frame_type = frameType;
    image.trigger_source = trigger;
    image.time_stamp = delivered.timestamp;
    return consistent && delivered.incomplete == 0;
}

Error Camera_impl::SetBufferMode(BufferMode mode, int numBuffers) {
    if (Started(0)) {
        return ZBK_ERROR_INVALID_OPERATION;
    }
    if ((mode != BM_DIRECT && mode != BM_BUFFERED) || numBuffers < kMinBufferCount ||
        numBuffers > kMaxBufferCount) {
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

}  // namespace zembrak::CameraAPI
