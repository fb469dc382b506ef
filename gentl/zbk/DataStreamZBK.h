#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "gentl/core/DataStream.h"
#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/zbk/ZBKTypes.h"

namespace zembrak::GenTL {

class PortZBK;

// The one data stream of a ZBK camera. It receives nothing by itself: starting opens the frame channel of
// the port's command client (TCP or UDP, as the camera's stream mode says), and the camera implementation
// fetches each frame on demand through FetchFrame, which books the stream's statistics.
class DataStreamZBK : public DataStream {
public:
    static constexpr uint64_t kIdBufferMinimum = 256;

    DataStreamZBK(const DeviceDiscoveryRecord& record, int32_t index, PortZBK* port);
    ~DataStreamZBK() override;

    int32_t GetID(char* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t OpenWithCredentials(const std::string& userId, const std::string& password) override;
    int32_t Open() override;
    int32_t Close() override;
    int32_t StartAcquisition(uint32_t flags, uint64_t count) override;
    int32_t StopAcquisition(uint32_t flags) override;

    // One frame through the port's client into its frame buffer. Failed (without asking the camera) while
    // the stream is not started; a delivered frame is booked in the statistics.
    ZBKCommandResult FetchFrame(int32_t timeoutMs, ZBKParsedHeader& header);

    bool Started() const { return started_.load(); }
    PortZBK* Port() const { return port_; }
    const std::string& CameraIP() const { return cameraIP_; }

private:
    DeviceDiscoveryRecord record_;
    int32_t index_ = 0;
    // Read by the fetches while a Start or a Stop on another thread changes them.
    std::atomic<bool> started_{false};
    PortZBK* port_ = nullptr;
    std::string cameraIP_;
    // Running number of the frames fetched since the start; the statistics see it as the block ID.
    std::atomic<uint64_t> fetched_{0};
};

}  // namespace zembrak::GenTL
