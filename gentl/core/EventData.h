#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace zembrak::GenTL {

// One event item, shared between its producer and the event queue.
class EventData {
public:
    static constexpr std::size_t kNewBufferSize = 16;

    EventData(int32_t type, std::vector<uint8_t> data);
    virtual ~EventData();
    EventData(const EventData&) = delete;
    EventData& operator=(const EventData&) = delete;

    // EVENT_NEW_BUFFER: the buffer handle, then the caller-memory address of the buffer or 0, both as
    // little-endian 64-bit values.
    static std::shared_ptr<EventData> NewBuffer(uint64_t bufferHandle, uint64_t callerMemory);
    // EVENT_ERROR: the text, zero-terminated and zero-padded to size bytes (cut to size - 1 characters).
    static std::shared_ptr<EventData> Error(std::string_view text, std::size_t size);

    int32_t Type() const { return type_; }
    std::span<const uint8_t> Data() const { return data_; }
    uint64_t DataSize() const { return data_.size(); }

    bool Aborted() const { return aborted_.load(std::memory_order_acquire); }
    void MarkAborted() { aborted_.store(true, std::memory_order_release); }

    // Rewrites a NEW_BUFFER payload when the receive path completes the buffer, before it is posted.
    void SetNewBufferPayload(uint64_t bufferHandle, uint64_t callerMemory);

private:
    int32_t type_;
    std::vector<uint8_t> data_;
    std::atomic<bool> aborted_{false};
};

}  // namespace zembrak::GenTL
