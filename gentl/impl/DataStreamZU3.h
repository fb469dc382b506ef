#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "gentl/impl/DataStream.h"
#include "gentl/impl/ZU3FrameAssembler.h"

class CCyUSBEndPoint;

namespace zembrak::GenTL {

class DeviceZU3;

// The one data stream of an open ZU3 camera: while acquisition runs, a transfer thread keeps 32 bulk
// IN transfers queued on the stream endpoint and hands each completed one to the frame assembler.
class DataStreamZU3 : public DataStream {
public:
    static constexpr uint32_t DSREG_ZU3_LEADING_ROWS = 0x50001000;
    static constexpr uint32_t DSREG_ZU3_TRAILING_ROWS = 0x50001004;
    static constexpr uint32_t DSREG_ZU3_UNIT_SIZE = 0x50001008;
    static constexpr uint32_t kRegisterGeometry = 0x50000008;
    static constexpr uint32_t kRegisterStreamRestart = 0x50000154;
    static constexpr uint32_t kRegisterStreamReset = 0x50000158;
    static constexpr int kTransferCount = 32;
    // A transfer size beyond this (a camera's geometry or a setting) is not taken: 32 of them are queued.
    static constexpr int64_t kMaxTransferSize = 64 * 1024 * 1024;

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
    int64_t CurrentTransferSize() const { return transferSize_; }
    bool Running() const { return running_.load(std::memory_order_acquire); }

private:
    void TransferLoop();
    // Queues every transfer whose slot is free; false when the driver refuses one.
    bool QueueAll();
    void Recover();
    // Cancels and collects every queued transfer.
    void DrainTransfers();
    uint32_t RegisterValue(uint32_t address) const;

    DeviceZU3& device_;
    int32_t index_;
    CCyUSBEndPoint* endpoint_ = nullptr;
    std::atomic<uint32_t> leadingRows_{0};
    std::atomic<uint32_t> trailingRows_{0};
    std::atomic<uint32_t> unitSize_{0};
    uint32_t geometry_ = 0;
    int64_t transferSize_ = 0;
    std::atomic<bool> acquiring_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    // The transfer buffers and their tickets (0: not queued), from start until the thread ends.
    std::vector<std::vector<uint8_t>> buffers_;
    std::vector<uint64_t> tickets_;
    ZU3FrameAssembler assembler_;
};

}  // namespace zembrak::GenTL
