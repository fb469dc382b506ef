/*
 * Builds the payload bytes of event items: a 16-byte handle and address pair for a new buffer, or
 * a zero-padded text block for an error.
 */
#include "gentl/core/EventData.h"

#include <algorithm>

#include "gentl/core/GenTLTypes.h"
#include "platform/ByteOrder.h"

namespace zembrak::GenTL {

EventData::EventData(int32_t type, std::vector<uint8_t> data) : type_(type), data_(std::move(data)) {}

EventData::~EventData() = default;

std::shared_ptr<EventData> EventData::NewBuffer(uint64_t bufferHandle, uint64_t callerMemory) {
    auto item = std::make_shared<EventData>(EVENT_NEW_BUFFER, std::vector<uint8_t>(kNewBufferSize, 0));
    item->SetNewBufferPayload(bufferHandle, callerMemory);
    return item;
}

std::shared_ptr<EventData> EventData::Error(std::string_view text, std::size_t size) {
    std::vector<uint8_t> data(size, 0);
    if (size > 0) {
        // One byte stays 0 as terminator: with size 8, a 10-character text is cut to 7. Size 0 is
        // skipped because size - 1 would wrap.
        const std::size_t count = std::min(text.size(), size - 1);
        std::copy_n(text.begin(), count, data.begin());
    }
    return std::make_shared<EventData>(EVENT_ERROR, std::move(data));
}

void EventData::SetNewBufferPayload(uint64_t bufferHandle, uint64_t callerMemory) {
    // Both stores together need 16 bytes; a longer payload keeps its tail.
    if (data_.size() < kNewBufferSize) {
        data_.resize(kNewBufferSize);
    }
    platform::StoreLE64(data_, 0, bufferHandle);
    platform::StoreLE64(data_, 8, callerMemory);
}

}  // namespace zembrak::GenTL
