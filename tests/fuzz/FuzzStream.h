#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gentl/core/DataStream.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/InfoCopy.h"

namespace zembrak::fuzzing {

// A data stream without a channel for the stateful receive harnesses: a pool of four real buffers of
// 64 bytes to 16 KiB, each exactly as large as announced (two on the harness's own memory), delivered
// oldest first. Anything written outside a buffer is the sanitizer's to catch. Making a stream is
// costly next to one harness run, so one stream serves every run: Begin queues the run's buffers, End
// checks that the receive path let go of every one.
class FuzzStream : public GenTL::DataStream {
public:
    struct Delivered {
        uint64_t handle = 0;
        bool incomplete = false;
        GenTL::Buffer::Frame frame;
        std::vector<uint8_t> bytes;  // the buffer's first dataSize bytes (at most its size)
    };
    static constexpr uint64_t kSizes[] = {64, 512, 4096, 16384};

    explicit FuzzStream(bool packetTables) {
        if (packetTables) {
            EnablePacketTables();
        }
        for (size_t i = 0; i < std::size(kSizes); ++i) {
            uint64_t handle = 0;
            if (i % 2 == 1) {
                auto& memory = callerMemory_.emplace_back(std::make_unique<uint8_t[]>(kSizes[i]));
                AnnounceBuffer(memory.get(), kSizes[i], nullptr, &handle);
            } else {
                AllocAndAnnounceBuffer(kSizes[i], nullptr, &handle);
            }
            handles_.push_back(handle);
        }
        GenTL::Event* event = nullptr;
        RegisterEvent(GenTL::EVENT_NEW_BUFFER, &event);
        const uint32_t oldestFirst = GenTL::BUFFER_HANDLING_OLDEST_FIRST;
        uint64_t size = 4;
        Write(kBufferHandlingModeAddress, &oldestFirst, &size);
    }

    // Queues the buffers picked by the bits of `pick` (at least one), from the one `first` names on.
    void Begin(uint8_t pick, uint8_t first) {
        FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
        for (uint8_t item[16];;) {
            uint64_t size = sizeof item;
            if (StreamEvent().GetData(item, &size, 0) != GenTL::GC_ERR_SUCCESS) {
                break;
            }
        }
        Statistics().ResetForStart();
        if ((pick & 0xF) == 0) {
            pick = 1;
        }
        for (size_t i = 0; i < handles_.size(); ++i) {
            const size_t n = (first + i) % handles_.size();
            if ((pick >> n) & 1) {
                QueueBuffer(handles_[n]);
            }
        }
    }

    // Once the receive path has given everything up, no buffer may still be held by it.
    void End() {
        FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
        for (const uint64_t h : handles_) {
            if (QueueBuffer(h) != GenTL::GC_ERR_SUCCESS) {
                __builtin_trap();
            }
        }
        FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
    }

    int32_t GetID(char* buffer, uint64_t* size) override { return GenTL::CopyInfoText("fuzz", buffer, size); }
    int32_t OpenWithCredentials(const std::string&, const std::string&) override { return 0; }
    int32_t Open() override { return 0; }
    int32_t Close() override { return 0; }
    int32_t StartAcquisition(uint32_t, uint64_t) override { return 0; }
    int32_t StopAcquisition(uint32_t) override { return 0; }

    // Takes every waiting delivery (copying what the consumer would read) and requeues its buffer; waits
    // up to `firstTimeoutMs` for the first.
    std::vector<Delivered> TakeDelivered(uint64_t firstTimeoutMs = 0) {
        std::vector<Delivered> out;
        for (;;) {
            uint8_t item[16] = {};
            uint64_t size = sizeof item;
            if (StreamEvent().GetData(item, &size, out.empty() ? firstTimeoutMs : 0) !=
                GenTL::GC_ERR_SUCCESS) {
                return out;
            }
            Delivered d;
            std::memcpy(&d.handle, item, 8);
            int32_t type = 0;
            uint8_t flag = 0;
            uint64_t one = 1;
            GetBufferInfo(d.handle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &type, &flag, &one);
            d.incomplete = flag != 0;
            const auto number = [&](int32_t command) {
                uint64_t value = 0;
                uint64_t eight = 8;
                GetBufferInfo(d.handle, command, &type, &value, &eight);
                return value;
            };
            d.frame.frameId = number(GenTL::BUFFER_INFO_FRAMEID);
            d.frame.dataSize = number(GenTL::BUFFER_INFO_DATA_SIZE);
            d.frame.sizeFilled = number(GenTL::BUFFER_INFO_SIZE_FILLED);
            d.frame.width = number(GenTL::BUFFER_INFO_WIDTH);
            d.frame.height = number(GenTL::BUFFER_INFO_HEIGHT);
            d.frame.pixelFormat = number(GenTL::BUFFER_INFO_PIXELFORMAT);
            const auto* base = reinterpret_cast<const uint8_t*>(number(GenTL::BUFFER_INFO_BASE));
            const uint64_t capacity = number(GenTL::BUFFER_INFO_SIZE);
            if (base != nullptr) {
                d.bytes.assign(base, base + std::min(d.frame.dataSize, capacity));
            }
            QueueBuffer(d.handle);
            out.push_back(std::move(d));
        }
    }

    // The consumer flushes and requeues everything; a buffer being filled refuses (and stays out).
    void FlushAndRequeue() {
        FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
        for (const uint64_t h : handles_) {
            QueueBuffer(h);
        }
    }

    const std::vector<uint64_t>& Handles() const { return handles_; }

private:
    std::vector<std::unique_ptr<uint8_t[]>> callerMemory_;
    std::vector<uint64_t> handles_;
};

// Reads the harness input front to back; past the end it yields zeros.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    // Up to `n` of the remaining bytes.
    std::vector<uint8_t> Bytes(size_t n) {
        n = std::min(n, size_ - std::min(at_, size_));
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace zembrak::fuzzing
