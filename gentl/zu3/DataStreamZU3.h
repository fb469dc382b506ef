#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "gentl/core/DataStream.h"
#include "gentl/zu3/ZU3FrameAssembler.h"
#include "platform/Mutex.h"

class CCyUSBEndPoint;

namespace zembrak::GenTL {

class DeviceZU3;

// The one data stream of an open ZU3 camera: while acquisition runs, a transfer thread keeps up to 32
// bulk IN transfers queued on the stream endpoint and hands each completed one to the frame assembler.
// The transfers are sized and counted to fit the driver's memory limit for transfers in flight. A
// stalled endpoint has its halt cleared before the transfers go out again, and the memory of a
// transfer that does not report back after its cancel stays with the device until it does.
class DataStreamZU3 : public DataStream {
public:
    static constexpr uint32_t DSREG_ZU3_LEADING_ROWS = 0x50001000;
    static constexpr uint32_t DSREG_ZU3_TRAILING_ROWS = 0x50001004;
    static constexpr uint32_t DSREG_ZU3_UNIT_SIZE = 0x50001008;
    static constexpr uint32_t kRegisterGeometry = 0x50000008;
    static constexpr uint32_t kRegisterStreamRestart = 0x50000154;
    static constexpr uint32_t kRegisterStreamReset = 0x50000158;
    static constexpr int kTransferCount = 32;
    // Fewer transfers in flight than this and the stream cannot keep up: the start fails instead.
    static constexpr int kMinTransferCount = 4;
    // Kept free of the driver's transfer memory limit for control transfers and other cameras.
    static constexpr uint64_t kTransferMemoryReserve = 1024 * 1024;
    // A transfer size beyond this (a camera's geometry or a setting) is not taken: 32 of them are queued.
    static constexpr int64_t kMaxTransferSize = 64 * 1024 * 1024;
    // Frame IDs this far or farther apart count no missing frames.
    static constexpr uint64_t kFrameGapWindow = 10000;
    // How long a stop waits, in all, for cancelled transfers to report back before it leaves their
    // memory to the device.
    static constexpr std::chrono::milliseconds kCancelWait{1000};

    DataStreamZU3(DeviceZU3& device, int32_t index);
    ~DataStreamZU3() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t ReadStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t WriteStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t OpenWithCredentials(const std::string& userId, const std::string& password) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;

    // The transfer size for unit size U and geometry word G, with the ZU3DataTransferSize setting when
    // present (-1 a whole frame, another non-zero value that many bytes).
    static int64_t TransferSize(uint32_t unitSize, uint32_t geometry, std::optional<int64_t> setting);
    // The transfer size that unit size U alone gives (no whole frames, no setting).
    static int64_t UnitTransferSize(uint32_t unitSize);

    struct TransferPlan {
        int64_t size = 0;
        int count = 0;
    };
    // As many transfers of the preferred size as fit `limit` (less the reserve), up to 32; when fewer
    // than the minimum fit, the same with the fallback size. nullopt when that does not fit either.
    static std::optional<TransferPlan> PlanTransfers(int64_t preferred, int64_t fallback,
                                                     std::optional<uint64_t> limit);
    int64_t CurrentTransferSize() const { return transferSize_; }
    int CurrentTransferCount() const { return transferCount_; }
    bool Running() const { return running_.load(std::memory_order_acquire); }

private:
    void TransferLoop();
    // Queues transfer i, with fresh memory when its old memory was retired; false when refused.
    bool Queue(std::size_t i);
    // Queues every transfer whose slot is free, in index order; false when the driver refuses one.
    bool QueueAll(bool reportRejected = false);
    void Recover();
    // Cancels and collects every queued transfer; one that does not report back in time is left, with
    // its memory, to the device.
    void DrainTransfers();
    // After a stall: every transfer collected, the halt cleared, every transfer queued again.
    void RestartAfterStall();
    // Waits up to `duration` unless the stream is stopped meanwhile.
    void PauseUnlessStopped(std::chrono::milliseconds duration);
    uint32_t RegisterValue(uint32_t address) const;

    DeviceZU3& device_;
    int32_t index_;
    CCyUSBEndPoint* endpoint_ = nullptr;
    std::atomic<uint32_t> leadingRows_{0};
    std::atomic<uint32_t> trailingRows_{0};
    std::atomic<uint32_t> unitSize_{0};
    uint32_t geometry_ = 0;
    int64_t transferSize_ = 0;
    int transferCount_ = kTransferCount;
    int consecutiveStalls_ = 0;
    // Guards nothing itself: the stop flag is an atomic, and the lock only keeps a stop from falling
    // between a pause's look at it and its sleep.
    platform::Mutex stopLock_{platform::LockLevel::ZU3StreamStop};
    std::condition_variable stopWake_;
    std::atomic<bool> acquiring_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    // The transfer buffers and their tickets (0: not queued), from start until the thread ends.
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<uint64_t> tickets_;
    ZU3FrameAssembler assembler_;
};

}  // namespace zembrak::GenTL
