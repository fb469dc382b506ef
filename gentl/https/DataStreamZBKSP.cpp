/*
 * Receives frames over a ZBKSP client on a thread of its own and hands them to the application's
 * buffers. OpenWithCredentials must come first, as it stores the address and login that
 * StartAcquisition and later reconnects use. StartAcquisition runs the family's checks around the
 * connect and then starts StreamThread, which passes each whole frame to Deliver. pauseLock_ and
 * pauseWake_ coordinate starting, aborting, pausing and stopping: flags change under the lock, and
 * the waiters are woken afterwards.
 */
#include "gentl/https/DataStreamZBKSP.h"

#include <cstdio>
#include <cstring>

#include "gentl/gev/DataStreamGEV.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/gev/NetworkPort.h"
#include "gentl/core/Port.h"
#include "gentl/https/CameraRegisterWord.h"
#include "platform/MutexLock.h"
#include "platform/SecureWipe.h"

namespace zembrak::GenTL {

DataStreamZBKSP::DataStreamZBKSP(const DeviceDiscoveryRecord& record, std::string_view family, int32_t tag,
                                 Port* port)
    : record_(DeviceDiscoveryRecord::ForModule(record)), family_(family), port_(port) {
    tag_ = tag;
    SetTLType(family);
}

DataStreamZBKSP::~DataStreamZBKSP() {
    // The thread uses this object's members, so it has to end before they are destroyed.
    DataStreamZBKSP::StopAcquisition(0);
}

int32_t DataStreamZBKSP::GetID(char* buffer, uint64_t* size) {
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (*size < kIdBufferMinimum) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(DataStreamGEV::NetworkStreamId(record_, "Stream", 0), buffer, size);
}

// The first lookup wins; DataStream's own registers are asked only when it fails.
int32_t DataStreamZBKSP::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (Base::Read(address, buffer, size) == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    return DataStream::Read(address, buffer, size);
}

// Only the buffer handling mode is stored. Writes to other addresses change nothing and still
// report success.
int32_t DataStreamZBKSP::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (address == kBufferHandlingModeAddress && size != nullptr) {
        StoreInRegisterPage(address, buffer, *size);
    }
    return GC_ERR_SUCCESS;
}

// Nothing is connected here; the address is only looked up and kept for StartAcquisition and for
// reconnects.
int32_t DataStreamZBKSP::OpenWithCredentials(const std::string& userId, const std::string& password) {
    host_ = NetworkPort::CurrentAddress(record_);
    if (userId.empty() || password.empty()) {
        std::printf("User ID or Password is empty.\n");
        std::fflush(stdout);
        return GC_ERR_CREDENTIALS_EMPTY;
    }
    client_.SetCredentials(userId, password);
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBKSP::Open() {
    return NotImplemented();
}

int32_t DataStreamZBKSP::Close() {
    return StopAcquisition(0);
}

int32_t DataStreamZBKSP::GetStreamPort(uint16_t* port) {
    if (port == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    *port = kStreamPort;
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZBKSP::ReadCameraWord(uint32_t address, uint32_t& value) {
    // The GenTL:: prefix is needed, because this member hides the free function of the same name.
    return port_ == nullptr ? GC_ERR_NOT_AVAILABLE : GenTL::ReadCameraWord(*port_, address, value);
}

int32_t DataStreamZBKSP::WriteCameraWord(uint32_t address, uint32_t value) {
    return port_ == nullptr ? GC_ERR_NOT_AVAILABLE : GenTL::WriteCameraWord(*port_, address, value);
}

int32_t DataStreamZBKSP::CheckStreamEnabled(uint32_t address) {
    uint32_t enabled = 0;
    if (const int32_t rc = ReadCameraWord(address, enabled); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Exactly 1 means enabled; any other value, such as 2, is refused like 0.
    if (enabled != 1) {
        std::printf("TLS Stream Disable\n");
        std::fflush(stdout);
        return GC_ERR_HTTPS_STREAM_ENABLE;
    }
    return GC_ERR_SUCCESS;
}

// A second start while running succeeds and does nothing. The connect itself runs without
// pauseLock_, so that AbortStart can take the lock and interrupt it.
int32_t DataStreamZBKSP::StartAcquisition(uint32_t, uint64_t) {
    if (running_.load()) {
        return GC_ERR_SUCCESS;
    }
    // A thread that ended by itself is collected before a new one starts.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (const int32_t rc = CheckBeforeConnect(); rc != GC_ERR_SUCCESS) {
        return rc;
    }
    // Frames no buffer can take are read past in the client instead of being allocated.
    if (const uint64_t largest = LargestBufferSize(); largest > 0) {
        client_.SetMaxFrameSize(largest);
    }
    {
        const platform::MutexLock guard(pauseLock_);
        // Only StopAcquisition clears this flag, so after an abort each start gives GC_ERR_ABORT
        // until a stop has been made.
        if (startAborted_) {
            return GC_ERR_ABORT;
        }
        // The stop of the previous run stays until here; from now on an abort's stop stays in turn.
        client_.Reopen();
        starting_ = true;
    }
    const int connected = client_.Start(host_);
    bool aborted = false;
    {
        const platform::MutexLock guard(pauseLock_);
        starting_ = false;
        aborted = startAborted_;
    }
    pauseWake_.notify_all();
    // The abort wins even if the connect succeeded just before it, so the connection is closed.
    if (aborted) {
        client_.Close();
        return GC_ERR_ABORT;
    }
    if (connected != ZBKSPClient::kSuccess) {
        return GC_ERR_HTTPS_STREAM_OPEN;
    }
    if (const int32_t rc = CheckAfterConnect(); rc != GC_ERR_SUCCESS) {
        // Nobody would read the connection; the camera would keep sending into it.
        client_.Close();
        return rc;
    }
    // Must be set before the thread exists: its loop tests the flag first and would end at once.
    running_.store(true);
    threadDone_.store(false);
    thread_ = std::thread([this] {
        StreamThread();
        // The stream's requests carry the camera's credentials.
        platform::SecureWipe::ThreadStack();
    });
    return GC_ERR_SUCCESS;
}

// Returns only when no connect is under way any more. If none has begun, the flag alone makes the
// coming StartAcquisition give up before it connects.
void DataStreamZBKSP::AbortStart() {
    platform::MutexLock lock(pauseLock_);
    startAborted_ = true;
    if (starting_) {
        // The request stays until the next start reopens the client, so one that lands before the
        // connect has begun still ends it.
        client_.RequestStop();
        lock.Wait(pauseWake_, [this]() ZBK_REQUIRES(pauseLock_) { return !starting_; });
    }
}

int32_t DataStreamZBKSP::StopAcquisition(uint32_t) {
    {
        const platform::MutexLock guard(pauseLock_);
        // Changed under the lock so that a thread about to sleep in PauseWhileRunning cannot test
        // the old value and then miss the wake-up.
        running_.store(false);
        startAborted_ = false;
    }
    pauseWake_.notify_all();
    if (thread_.joinable()) {
        // The request stays until the next start, so a reconnect of the thread gives up at once too.
        client_.RequestStop();
        platform::MutexLock lock(pauseLock_);
        lock.Wait(pauseWake_, [this] { return threadDone_.load(); });
        lock.Unlock();
        thread_.join();
        // Done after the join, when the thread can no longer record frames.
        Statistics().ResetTimingRings();
    }
    // The client is closed last, because until the join the thread may still be using it.
    client_.Close();
    return GC_ERR_SUCCESS;
}

// Sleeps for the given time, or less if a stop comes. The result is false when the stream should
// end.
bool DataStreamZBKSP::PauseWhileRunning(std::chrono::milliseconds duration) {
    platform::MutexLock lock(pauseLock_);
    (void)lock.WaitFor(pauseWake_, duration, [this] { return !running_.load(); });
    return running_.load();
}

// Each round ends in one of four ways: a frame delivered, an oversized one counted as missing, a
// lost connection retried, or an unusable frame skipped after a pause.
void DataStreamZBKSP::StreamThread() {
    const std::string lost = "[DataStream" + family_ + "] stream connection lost. reconnecting...\n";
    const std::string reconnected = "[DataStream" + family_ + "] stream reconnected.\n";
    // From a lost connection until the next frame; each message is said once per run.
    bool losing = false;
    bool back = false;
    backoff_.Reset();
    while (running_.load()) {
        std::array<uint8_t, StreamFrameHeader::kSize> raw{};
        std::vector<uint8_t> payload;
        const int rc = client_.GetImage(raw, payload);
        if (rc == ZBKSPClient::kSuccess || rc == ZBKSPClient::kFrameDiscarded) {
            // Only a received frame, even a discarded one, ends the loss. A connection that opens
            // and drops again before any frame prints no second pair of messages, and its back-off
            // is not reset.
            losing = false;
            backoff_.Reset();
        }
        if (rc == ZBKSPClient::kFrameDiscarded) {
            // Read past, too large for any buffer: missing.
            if (const auto header = StreamFrameHeader::Parse(raw)) {
                Statistics().RecordMissingBlock(header->blockId);
            }
            continue;
        }
        if (rc != ZBKSPClient::kSuccess) {
            // A failure caused by StopAcquisition is no lost connection, so it is neither reported
            // nor retried.
            if (!running_.load()) {
                break;
            }
            if (!losing) {
                std::printf("%s", lost.c_str());
                std::fflush(stdout);
                losing = true;
                back = false;
            }
            client_.Close();
            if (!PauseWhileRunning(backoff_.Next())) {
                break;
            }
            if (client_.Start(host_) != ZBKSPClient::kSuccess) {
                backoff_.AtLeast(kReconnectPause);
            } else if (!back) {
                std::printf("%s", reconnected.c_str());
                std::fflush(stdout);
                back = true;
            }
            continue;
        }
        const auto header = StreamFrameHeader::Parse(raw);
        const uint64_t total = header ? header->TotalSize() : 0;
        // The payload may be longer than the header's total, but never shorter, since Deliver
        // copies exactly that many bytes.
        if (!header || header->payloadSize == 0 || payload.size() < total) {
            PauseWhileRunning(kFailurePause);
            continue;
        }
        Deliver(*header, payload);
    }
    {
        // Under the lock for the same reason as running_: StopAcquisition could otherwise miss the
        // wake-up and wait on.
        const platform::MutexLock guard(pauseLock_);
        threadDone_.store(true);
    }
    pauseWake_.notify_all();
}

// Copies one frame into a leased buffer and passes it on. With no buffer to lease, the frame is
// dropped.
void DataStreamZBKSP::Deliver(const StreamFrameHeader& header, const std::vector<uint8_t>& payload) {
    BufferLease lease = AcquireBufferForBlock(-1);
    if (!lease) {
        return;
    }
    const uint64_t total = header.TotalSize();
    // The client's limit follows the largest buffer, but the leased one may be smaller: with
    // buffers of 1 MB and 4 MB, a 3 MB frame passes the client and may still not fit here.
    if (total > lease->Size()) {
        lease->SetAcquiring(false);
        Statistics().RecordMissingBlock(header.blockId);
        return;
    }
    Buffer::Frame& frame = lease->FrameInfo();
    DataStreamGEV::DescribeFrame(frame, header);
    if (!lease.Append(std::span(payload.data(), static_cast<size_t>(total)))) {
        // DescribeFrame has already filled in the frame's details, so the buffer is marked free
        // again.
        frame.frameId = Buffer::kFreeFrameId;
        lease->SetAcquiring(false);
        return;
    }
    Statistics().RecordFrame({.dataRateBytes = static_cast<uint32_t>(total),
                              .setLatestImageSize = true,
                              .latestImageSize = static_cast<uint32_t>(total),
                              .countBlockId = true,
                              .blockId = header.blockId});
    (void)DeliverBuffer(std::move(lease));
}

}  // namespace zembrak::GenTL
