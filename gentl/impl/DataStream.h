#pragma once

#include <cstdint>

#include "gentl/impl/Base.h"
#include "gentl/impl/Event.h"

namespace zembrak::GenTL {

// Base of every family's data stream. It offers the new-buffer event and the buffer-handling mode
// register; buffer announcement, queues and acquisition are added on top of it.
class DataStream : public Base {
public:
    static constexpr uint32_t kRegisterPageBase = 0xB0000000;
    static constexpr uint32_t kRegisterPageLength = 0x20000;
    static constexpr uint32_t kBufferHandlingModeAddress = 0xB0001000;  // DSREG_BUFFER_HANDLING_MODE
    static constexpr uint32_t kNewestOnly = 2;

    DataStream();
    ~DataStream() override;

    // Only the buffer-handling mode is served; every other address is GC_ERR_INVALID_ADDRESS.
    int32_t Read(uint64_t address, void* buffer, uint64_t* size) override;
    int32_t Write(uint64_t address, const void* buffer, uint64_t* size) override;
    int32_t ReadStacked(std::span<PortRegisterStackEntry> entries) override;
    int32_t WriteStacked(std::span<PortRegisterStackEntry> entries) override;

    // Only EVENT_NEW_BUFFER is offered; other types give GC_ERR_NOT_AVAILABLE.
    virtual int32_t RegisterEvent(int32_t eventType, Event** event);
    virtual int32_t UnregisterEvent(int32_t eventType, Event** event);

    Event& StreamEvent() { return event_; }
    uint32_t BufferHandlingMode() const;

private:
    static bool InModeRegister(uint64_t address, uint64_t size);

    Event event_;
};

}  // namespace zembrak::GenTL
