/*
 * Runs the image stream of a ZU3 camera over its bulk endpoint. Open borrows the endpoint from the
 * device, and StartAcquisition derives the transfer size and count, allocates one buffer per
 * transfer, queues them and starts the transfer thread. That thread collects the transfers in
 * index order, feeds their bytes to the frame assembler and queues each slot again. Once it runs,
 * buffers_ and tickets_ belong to it, and it drains and frees them itself before it ends.
 * StopAcquisition therefore only clears the flags, wakes a pause and joins.
 */
#include "gentl/zu3/DataStreamZU3.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "gentl/zu3/CCyUSBEndPoint.h"
#include "gentl/zu3/DeviceZU3.h"
#include "gentl/core/InfoCopy.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/zu3/PortZU3.h"
#include "gentl/zu3/ZU3UnitCodec.h"
#include "platform/MutexLock.h"
#include "platform/Settings.h"

namespace zembrak::GenTL {
namespace {

// This also bounds how long a quiet stream takes to notice a stop or a lost link, since the loop
// looks at both only between waits.
constexpr std::chrono::milliseconds kCompletionWait{100};
// Stalls in a row after which the stream pauses between recoveries instead of spinning.
constexpr int kStallsBeforePause = 3;
constexpr std::chrono::milliseconds kStallPause{100};

}  // namespace

DataStreamZU3::DataStreamZU3(DeviceZU3& device, int32_t index)
    : device_(device), index_(index), assembler_(*this) {
    tag_ = static_cast<int32_t>(TAG_DATA_STREAM) + FAMILY_ZU3;
    SetTLType("ZU3");
    Statistics().SetGapWindow(kFrameGapWindow);
}

// The thread has to be joined here: destroying a std::thread that is still joinable ends the
// process.
DataStreamZU3::~DataStreamZU3() {
    DataStreamZU3::StopAcquisition(0);
}

int32_t DataStreamZU3::GetID(char* buffer, uint64_t* size) {
    if (size == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    // The 256 bytes are demanded whatever the length of the actual ID, so a caller cannot size its
    // buffer by the text alone.
    if (*size < 256) {
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    return CopyInfoText(device_.IdText() + "_Stream_" + std::to_string(index_), buffer, size);
}

uint32_t DataStreamZU3::RegisterValue(uint32_t address) const {
    switch (address) {
        case DSREG_ZU3_LEADING_ROWS:
            return leadingRows_.load();
        case DSREG_ZU3_TRAILING_ROWS:
            return trailingRows_.load();
        default:
            return unitSize_.load();
    }
}

int32_t DataStreamZU3::Read(uint64_t address, void* buffer, uint64_t* size) {
    if (address == kBufferHandlingModeAddress) {
        return DataStream::Read(address, buffer, size);
    }
    if (address == DSREG_ZU3_LEADING_ROWS || address == DSREG_ZU3_TRAILING_ROWS ||
        address == DSREG_ZU3_UNIT_SIZE) {
        if (size == nullptr || *size < 4 || buffer == nullptr) {
            return GC_ERR_SUCCESS;
        }
        const uint32_t value = RegisterValue(static_cast<uint32_t>(address));
        std::memcpy(buffer, &value, 4);
        *size = 4;
    }
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZU3::Write(uint64_t address, const void* buffer, uint64_t* size) {
    if (size == nullptr || buffer == nullptr) {
        return GC_ERR_INVALID_PARAMETER;
    }
    if (address == DSREG_ZU3_LEADING_ROWS || address == DSREG_ZU3_TRAILING_ROWS ||
        address == DSREG_ZU3_UNIT_SIZE) {
        if (*size < 4) {
            return GC_ERR_SUCCESS;
        }
        // A stored value takes effect at the next start; a running stream keeps the sizes it was
        // planned with.
        uint32_t value = 0;
        std::memcpy(&value, buffer, 4);
        (address == DSREG_ZU3_LEADING_ROWS    ? leadingRows_
         : address == DSREG_ZU3_TRAILING_ROWS ? trailingRows_
                                              : unitSize_)
            .store(value);
        return GC_ERR_SUCCESS;
    }
    // Every other address is accepted; only the buffer-handling mode is kept.
    DataStream::Write(address, buffer, size);
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZU3::ReadStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZU3::WriteStacked(std::span<PortRegisterStackEntry>) {
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZU3::OpenWithCredentials(const std::string&, const std::string&) {
    return GC_ERR_SUCCESS;
}

// The endpoint stays the device's property. It may be null here, which StartAcquisition turns into
// an error.
int32_t DataStreamZU3::Open() {
    endpoint_ = device_.EndPoint(DeviceZU3::kStreamEndpoint);
    return GC_ERR_SUCCESS;
}

int32_t DataStreamZU3::Close() {
    // The stop comes first because the thread still uses the endpoint while it drains.
    StopAcquisition(0);
    endpoint_ = nullptr;
    return GC_ERR_SUCCESS;
}

// Examples: 0 gives 0x8000, 0x8000 is a multiple of 0x4000 and gives 1 MiB, and 0x2400 is taken as
// it is. A value with the top bit set turns negative in the cast and ends at 0x8000 unless it is a
// multiple of 0x4000.
int64_t DataStreamZU3::UnitTransferSize(uint32_t unitSize) {
    const auto u = static_cast<int32_t>(unitSize);
    const int64_t t = u == 0 ? 0x8000 : (u % 0x4000 == 0 ? 0x100000 : u);
    return t <= 0 || t > kMaxTransferSize ? 0x8000 : t;
}

// With a limit of 16 MiB the budget is 15 MiB. A preferred size of 4 MiB fits only 3 times, below
// the minimum of 4, so a fallback of 1 MiB is tried and gives 15 transfers. Without a limit the
// preferred size gets the full count.
std::optional<DataStreamZU3::TransferPlan> DataStreamZU3::PlanTransfers(int64_t preferred, int64_t fallback,
                                                                        std::optional<uint64_t> limit) {
    const auto fit = [&](int64_t size) -> std::optional<TransferPlan> {
        if (size <= 0) {
            return std::nullopt;
        }
        if (!limit) {
            return TransferPlan{size, kTransferCount};
        }
        // The comparison keeps the unsigned subtraction from wrapping to a huge budget when the
        // limit is below the reserve.
        const uint64_t budget = *limit > kTransferMemoryReserve ? *limit - kTransferMemoryReserve : 0;
        const uint64_t count = std::min<uint64_t>(budget / static_cast<uint64_t>(size), kTransferCount);
        if (count < kMinTransferCount) {
            return std::nullopt;
        }
        return TransferPlan{size, static_cast<int>(count)};
    };
    if (auto plan = fit(preferred)) {
        return plan;
    }
    // A fallback that is not smaller could not fit where the preferred size failed.
    return fallback < preferred ? fit(fallback) : std::nullopt;
}

int64_t DataStreamZU3::TransferSize(uint32_t unitSize, uint32_t geometry, std::optional<int64_t> setting) {
    const auto u = static_cast<int32_t>(unitSize);
    int64_t t = UnitTransferSize(unitSize);
    std::optional<int64_t> frame;
    // A unit of 16 bytes or less carries no payload: no frame size can be derived from it.
    if (u > static_cast<int32_t>(ZU3Unit::kHeaderSize)) {
        const int64_t pixels = int64_t{ZU3Unit::GeometryWidth(geometry)} * ZU3Unit::GeometryHeight(geometry);
        // Counts one byte per pixel and rounds up to whole units, each with a 16-byte header. For
        // 1920 x 1080 and a unit of 1040 bytes, 2073600 pixels need 2025 units of 1024 payload
        // bytes, so the frame is 2106000 bytes. That is a multiple of 1040, and the whole frame
        // becomes the transfer size.
        const int64_t units = (pixels + (u - 16) - 1) / (u - 16);
        frame = pixels + 16 * units;
        if (*frame > 0 && *frame <= kMaxTransferSize &&
            (*frame % 10240 == 0 || *frame % 0x7C00 == 0 || *frame % u == 0)) {
            t = *frame;
        }
    }
    // The setting overrides the derived size only when usable: 0, other negative values, values
    // over the maximum, and -1 without a valid frame size leave it unchanged.
    if (setting) {
        if (*setting == -1 && frame && *frame > 0 && *frame <= kMaxTransferSize) {
            t = *frame;
            std::printf("Using full data size for transfer: %d bytes\n", static_cast<int>(t));
        } else if (*setting > 0 && *setting <= kMaxTransferSize) {
            t = *setting;
            std::printf("Using custom transfer size: %d bytes\n", static_cast<int>(t));
        }
    }
    if (t <= 0 || t > kMaxTransferSize) {
        t = 0x8000;
    }
    return t;
}

int32_t DataStreamZU3::StartAcquisition(uint32_t, uint64_t) {
    if (running_.load()) {
        return GC_ERR_SUCCESS;
    }
    // A thread that ended by itself, after a lost device for example, is still joinable, and
    // assigning a new std::thread over it would end the process.
    if (thread_.joinable()) {
        thread_.join();
    }
    if (endpoint_ == nullptr) {
        return GC_ERR_ERROR;
    }
    // Memory of earlier cancelled transfers that have come back by now is released before new
    // buffers are allocated.
    device_.CollectRetiredTransfers();
    acquiring_.store(true);
    Statistics().ResetForStart();
    endpoint_->Reset();
    uint32_t geometry = 0;
    uint64_t four = 4;
    // An unreadable geometry does not fail the start; it goes on with 0.
    if (device_.ControlPort() == nullptr ||
        device_.ControlPort()->Read(kRegisterGeometry, &geometry, &four) != GC_ERR_SUCCESS) {
        geometry = 0;
    }
    geometry_ = geometry;
    // A flag left from before the start would send the loop's first round into Recover and count a
    // missing frame.
    device_.ClearLinkLost();
    const int64_t preferred =
        TransferSize(unitSize_.load(), geometry,
                     platform::Settings::Load().GetInteger(platform::Settings::kZU3DataTransferSize));
    const std::optional<uint64_t> limit = device_.TransferMemoryLimit();
    const auto plan = PlanTransfers(preferred, UnitTransferSize(unitSize_.load()), limit);
    if (!plan) {
        std::fprintf(stderr,
                     "ZU3 stream: %d transfers of %lld bytes do not fit the usbfs memory limit of %llu MiB; "
                     "raise /sys/module/usbcore/parameters/usbfs_memory_mb (for example to 256)\n",
                     kMinTransferCount, static_cast<long long>(UnitTransferSize(unitSize_.load())),
                     static_cast<unsigned long long>(limit.value_or(0) >> 20));
        acquiring_.store(false);
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    transferSize_ = plan->size;
    transferCount_ = plan->count;
    assembler_.Reset({ZU3Unit::GeometryWidth(geometry), ZU3Unit::GeometryHeight(geometry),
                      leadingRows_.load(), trailingRows_.load(), unitSize_.load()});
    consecutiveStalls_ = 0;
    try {
        buffers_.assign(static_cast<std::size_t>(transferCount_),
                        std::vector<uint8_t>(static_cast<std::size_t>(transferSize_)));
    } catch (const std::bad_alloc&) {
        buffers_.clear();
        acquiring_.store(false);
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    tickets_.assign(static_cast<std::size_t>(transferCount_), 0);
    // Some transfers may have been accepted before the refusal, so they are drained before their
    // buffers are freed.
    if (!QueueAll()) {
        DrainTransfers();
        buffers_.clear();
        tickets_.clear();
        acquiring_.store(false);
        return GC_ERR_ERROR;
    }
    // Set before the thread exists, because the loop ends at once when it finds the flag false.
    running_.store(true);
    thread_ = std::thread([this] { TransferLoop(); });
    return GC_ERR_SUCCESS;
}

// Must not be called from the transfer thread, which cannot join itself. After the join no buffer
// of this object is in the driver's hands; those that did not come back are with the device.
int32_t DataStreamZU3::StopAcquisition(uint32_t) {
    if (!acquiring_.load() && !running_.load() && !thread_.joinable()) {
        return GC_ERR_SUCCESS;
    }
    acquiring_.store(false);
    {
        const platform::MutexLock guard(stopLock_);
        running_.store(false);
    }
    stopWake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    Statistics().ResetTimingRings();
    return GC_ERR_SUCCESS;
}

void DataStreamZU3::PauseUnlessStopped(std::chrono::milliseconds duration) {
    platform::MutexLock lock(stopLock_);
    (void)lock.WaitFor(stopWake_, duration, [this] { return !running_.load(); });
}

bool DataStreamZU3::Queue(std::size_t i) {
    // A transfer whose memory went to the device with it gets fresh memory.
    if (buffers_[i].size() != static_cast<std::size_t>(transferSize_)) {
        try {
            buffers_[i].assign(static_cast<std::size_t>(transferSize_), 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // The driver writes straight into this buffer, so it must be neither resized nor freed while
    // its ticket is non-zero.
    if (!endpoint_->BeginTransfer(buffers_[i], &tickets_[i])) {
        tickets_[i] = 0;
        return false;
    }
    return true;
}

// Goes on after a refusal. A refused slot keeps ticket 0, and the transfer loop tries it once more
// when it gets there, which is why the recovery paths can ignore the result.
bool DataStreamZU3::QueueAll(bool reportRejected) {
    bool accepted = true;
    for (std::size_t i = 0; i < tickets_.size(); ++i) {
        if (tickets_[i] == 0 && !Queue(i)) {
            accepted = false;
            if (reportRejected) {
                std::printf("Xfer request rejected. NTSTATUS = %d\n",
                            static_cast<int>(endpoint_->LastStatus()));
            }
        }
    }
    return accepted;
}

// Moving a vector keeps its heap block at the same address, so a retired buffer remains the memory
// the driver knows.
void DataStreamZU3::DrainTransfers() {
    endpoint_->AbortTransfers();
    const auto deadline = std::chrono::steady_clock::now() + kCancelWait;
    for (std::size_t i = 0; i < tickets_.size(); ++i) {
        if (tickets_[i] == 0) {
            continue;
        }
        // All transfers share one deadline, so 32 stuck ones cost about one second and not 32.
        // Past it the wait is zero, which still collects those already finished. Rounding up keeps
        // a remainder under 1 ms from becoming zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::max(
            deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
        endpoint_->FinishTransfer(tickets_[i], left, nullptr);
        if (endpoint_->LastStatus() == CCyUSBEndPoint::Status::kPending) {
            // Still in the driver's hands: its memory must outlive whatever the driver writes last.
            device_.RetireTransfer(tickets_[i], std::move(buffers_[i]));
            // The empty slot fails the size check in Queue, so the next queueing allocates new
            // memory.
            buffers_[i] = {};
        }
        tickets_[i] = 0;
    }
}

// The transfers are queued between the stream reset and the restart, so buffers are waiting when
// the restart is written.
void DataStreamZU3::Recover() {
    std::printf("pipe is broken, reset pipe and xfer queue\n");
    DrainTransfers();
    endpoint_->Reset();
    uint32_t one = 1;
    uint64_t four = 4;
    device_.ControlPort()->Write(kRegisterStreamReset, &one, &four);
    (void)QueueAll(true);
    device_.ControlPort()->Write(kRegisterStreamRestart, &one, &(four = 4));
    // One frame is lost to the reset.
    Statistics().RecordMissingFrame();
    device_.ClearLinkLost();
}

// The first three stalls in a row restart at once; from the fourth on each one first pauses 100
// ms. A completed transfer sets the count back to 0.
void DataStreamZU3::RestartAfterStall() {
    if (++consecutiveStalls_ > kStallsBeforePause) {
        // A camera that stalls again at once is not spun on.
        PauseUnlessStopped(kStallPause);
    }
    DrainTransfers();
    // The halt stays until it is cleared; transfers queued before that would stall again.
    endpoint_->Reset();
    (void)QueueAll();
}

void DataStreamZU3::TransferLoop() {
    // The slot whose transfer was queued longest ago. Following the index keeps the bytes in
    // stream order for the assembler.
    std::size_t i = 0;
    while (running_.load(std::memory_order_acquire)) {
        if (device_.LinkLost()) {
            Recover();
            // The transfers went out again in index order, so the first completes first.
            i = 0;
            continue;
        }
        // Free slots turn up here after a recovery in which the driver refused some; the next
        // round then waits for the newly queued transfer.
        if (tickets_[i] == 0) {
            if (!Queue(i)) {
                break;
            }
            continue;
        }
        uint32_t length = 0;
        const bool ok = endpoint_->FinishTransfer(tickets_[i], kCompletionWait, &length);
        const auto status = endpoint_->LastStatus();
        // The ticket stays, so the same transfer is waited for again after the flags were looked
        // at.
        if (status == CCyUSBEndPoint::Status::kPending) {
            continue;
        }
        // The transfer is collected, so its ticket is cleared before any exit; DrainTransfers
        // would otherwise wait for it a second time.
        tickets_[i] = 0;
        if (status == CCyUSBEndPoint::Status::kNoDevice) {
            break;
        }
        if (status == CCyUSBEndPoint::Status::kStall) {
            RestartAfterStall();
            i = 0;
            continue;
        }
        // Other failed transfers deliver nothing and leave the stall count alone, but their slot
        // is queued again below.
        if (ok) {
            consecutiveStalls_ = 0;
            if (length > 0) {
                // The assembler has to be done with the bytes before Queue hands the buffer back
                // to the driver.
                assembler_.Feed(std::span<const uint8_t>(buffers_[i]).first(length));
            }
        }
        // A transfer the driver refuses to take again ends the stream.
        if (!Queue(i)) {
            break;
        }
        i = (i + 1) % tickets_.size();
    }
    // Needed when the loop ended by itself: Running() then reports it, and a new start is not
    // mistaken for one already under way.
    running_.store(false, std::memory_order_release);
    DrainTransfers();
    // The frame being filled is neither delivered nor left pinned: the camera layer revokes every
    // buffer after the stop.
    assembler_.Abandon();
    buffers_.clear();
    tickets_.clear();
}

}  // namespace zembrak::GenTL
