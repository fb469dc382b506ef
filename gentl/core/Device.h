#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/Base.h"
#include "gentl/core/DataStream.h"
#include "gentl/core/Event.h"
#include "gentl/core/Port.h"

namespace zembrak::GenTL {

// Base of every family's device. An open device owns its port and its data streams; its embedded
// event queues the error items of its heartbeat.
class Device : public Base {
public:
    // The device pseudo-register page, thin views of GetInfo.
    static constexpr uint32_t REG_DEV_ID = 0xB0000000;
    static constexpr uint32_t REG_DEV_SERIAL_NUMBER = 0xB0000100;
    static constexpr uint32_t REG_DEV_USER_ID = 0xB0000200;
    static constexpr uint32_t REG_DEV_VENDOR_NAME = 0xB0000300;
    static constexpr uint32_t REG_DEV_MODEL_NAME = 0xB0000400;
    static constexpr uint32_t REG_DEV_FAMILY_NAME = 0xB0000500;
    static constexpr uint32_t REG_DEV_VERSION = 0xB0000600;
    static constexpr uint32_t REG_DEV_MANUFACTURER_INFO = 0xB0000700;
    static constexpr uint32_t REG_DEV_TYPE = 0xB0000800;
    static constexpr uint32_t REG_DEV_DISPLAY_NAME = 0xB0000900;
    static constexpr uint32_t DEVREG_TIMESTAMP_FREQUENCY = 0xB0001000;
    static constexpr uint32_t DEVREG_ACCESS_STATUS = 0xB0001004;
    static constexpr uint32_t DEVREG_IP_ADDRESS = 0xB0001020;
    static constexpr uint32_t DEVREG_USB_VENDOR_ID = 0xB0001100;
    static constexpr uint32_t DEVREG_USB_PRODUCT_ID = 0xB0001102;

    Device();
    // Unregisters and deletes whatever port and streams a family left behind.
    ~Device() override;

    virtual int32_t GetInfo(int32_t command, int32_t* type, void* buffer, uint64_t* size) = 0;
    virtual int32_t OpenWithCredentials(uint32_t accessFlags, const std::string& userId,
                                        const std::string& password) = 0;
    virtual int32_t Open(uint32_t accessFlags) = 0;
    virtual int32_t Close() = 0;
    // The port of the open device; GC_ERR_NOT_AVAILABLE while there is none.
    virtual int32_t GetPort(Port** port);
    // GC_ERR_ERROR on a closed device.
    virtual int32_t GetNumDataStreams(uint32_t* count);
    virtual int32_t GetDataStreamID(uint32_t index, char* buffer, uint64_t* size);
    virtual int32_t OpenDataStreamWithCredentials(const char* streamId, const std::string& userId,
                                                  const std::string& password) = 0;
    virtual int32_t OpenDataStream(const char* streamId, DataStream** stream) = 0;
    // Only EVENT_ERROR is offered; other types give GC_ERR_NOT_AVAILABLE.
    virtual int32_t RegisterEvent(int32_t eventType, Event** event);
    virtual int32_t UnregisterEvent(int32_t eventType, Event** event);

    // The description first, then the pseudo-register page (and the family's own addresses through
    // ReadFamilyRegister).
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;

    Event& DeviceEvent() { return event_; }
    // Whether the open camera was lost (it stopped answering, or it no longer grants this host the
    // control it was opened with). A lost device stays open until it is closed, but its camera must not
    // be waited for: its data streams' waits end at once.
    bool IsLost() const { return lost_.load(std::memory_order_acquire); }
    Port* CurrentPort() const { return port_.get(); }
    std::vector<DataStream*> OpenedStreams() const;

protected:
    // Family-specific page addresses (the network address, the USB ids); GC_ERR_INVALID_ADDRESS here.
    virtual int32_t ReadFamilyRegister(uint64_t address, void* buffer, uint64_t* size);

    // Unregisters the port, the streams and their events from the handle table and deletes the port
    // and the streams. Families call it from Close.
    void ReleaseChannels();
    // Called by a family's heartbeat, on its own thread, when it finds the camera lost: the first call
    // marks the device lost, shuts the streams' new-buffer events down and posts `text` as the device's
    // error event (a zero-padded block of `size` bytes); later calls do nothing. The stream list must not
    // change meanwhile (families stop the heartbeat before they release their channels).
    void ReportLoss(std::string_view text, std::size_t size);
    // A fresh open starts with a camera that is there.
    void ClearLoss() { lost_.store(false, std::memory_order_release); }

    std::string tlType_;
    std::unique_ptr<Port> port_;
    std::vector<std::unique_ptr<DataStream>> streams_;

private:
    Event event_;
    std::atomic<bool> lost_{false};
};

}  // namespace zembrak::GenTL
