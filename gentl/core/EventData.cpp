#include "gentl/core/EventData.h"

#include <algorithm>

#include "gentl/core/GenTLTypes.h"

namespace zembrak::GenTL {
namespace {

void PutLittleEndian64(uint64_t value, std::span<uint8_t> out) {
    for (std::size_t i = 0; i < 8; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

}  // namespace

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
        const std::size_t count = std::min(text.size(), size - 1);
        std::copy_n(text.begin(), count, data.begin());
    }
    return std::make_shared<EventData>(EVENT_ERROR, std::move(data));
}

void EventData::SetNewBufferPayload(uint64_t bufferHandle, uint64_t callerMemory) {
    if (data_.size() < kNewBufferSize) {
        data_.resize(kNewBufferSize);
    }
    PutLittleEndian64(bufferHandle, std::span<uint8_t>(data_).subspan(0, 8));
    PutLittleEndian64(callerMemory, std::span<uint8_t>(data_).subspan(8, 8));
}

}  // namespace zembrak::GenTL
