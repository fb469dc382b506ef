/*
 * Opens a simulated device and its stream through the C entry points and gives tests short helpers
 * for buffers, events and info queries. SetUp works down from interface to device to stream, each
 * step using the handle the step before it returned, and TearDown closes the device before the
 * interface. Entry points take handles, while frames enter through sim_, which points at the same
 * stream. A test normally announces and queues buffers, registers the event and starts acquisition
 * before it feeds frames and waits for deliveries.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gentl/core/Buffer.h"
#include "gentl/core/GenTLAPI.h"
#include "gentl/core/GenTLErrorCode.h"
#include "gentl/core/GenTLTypes.h"
#include "gentl/core/HandleTable.h"
#include "tests/gentl/sim/SimDataStream.h"
#include "tests/gentl/sim/SimInterface.h"

namespace zembrak::GenTL {

// A simulated device opened through the entry points, with its data stream "Stream0" open; the
// tests reach the stream by handle and feed it frames through the simulated receive path.
class StreamFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kFrameBytes = 4096;
    static constexpr const char* kDeviceId = "ZembrakGenTL_Device_SimCam_00:11:22:33:44:66";

    void SetUp() override {
        auto iface = std::make_unique<sim::SimInterface>(std::vector<std::string>{kDeviceId}, &stats_);
        const int32_t h = HandleTable::Instance().Add(iface.get());
        // Ownership is given up only after this check. If it fails, SetUp returns early and the
        // unique_ptr still deletes the interface.
        ASSERT_GT(h, 0);
        (void)iface.release();  // the handle owns it now
        ifHandle_ = static_cast<uint64_t>(h);
        bool changed = false;
        ASSERT_EQ(IFUpdateDeviceList(ifHandle_, &changed, 100), GC_ERR_SUCCESS);
        ASSERT_EQ(IFOpenDevice(ifHandle_, kDeviceId, 0, &device_), GC_ERR_SUCCESS);
        ASSERT_EQ(DevOpenDataStream(device_, "Stream0", &stream_), GC_ERR_SUCCESS);
        // A borrowed pointer: the device owns the stream, so sim_ must not be used once TearDown
        // has closed the device.
        sim_ = dynamic_cast<sim::SimDataStream*>(HandleTable::Instance().Lookup(stream_).get());
        ASSERT_NE(sim_, nullptr);
    }

    void TearDown() override {
        // Only tests that called RegisterNewBuffer have an event, and it has to go while the
        // stream handle is still valid.
        if (event_ != 0) {
            EXPECT_EQ(GCUnregisterEvent(stream_, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(DevClose(device_), GC_ERR_SUCCESS);
        EXPECT_EQ(IFClose(ifHandle_), GC_ERR_SUCCESS);
        // The table is shared by the whole process. No test closes the stream by hand, so zero
        // here also shows that closing its parents removed its handle.
        EXPECT_EQ(HandleTable::Instance().RegisteredCount(), 0u);
    }

    std::vector<uint64_t> Announce(std::size_t count, uint64_t size = kFrameBytes) {
        std::vector<uint64_t> handles;
        for (std::size_t i = 0; i < count; ++i) {
            uint64_t handle = 0;
            // EXPECT, because ASSERT cannot be used in a function that returns a value. The result
            // therefore has count entries even after a failure, with 0 for a handle that was not
            // set.
            EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, size, &handle), GC_ERR_SUCCESS);
            handles.push_back(handle);
        }
        return handles;
    }

    void QueueAll(const std::vector<uint64_t>& handles) {
        for (const uint64_t handle : handles) {
            // A failed ASSERT leaves only this helper: the remaining handles stay unqueued and the
            // calling test goes on.
            ASSERT_EQ(DSQueueBuffer(stream_, handle), GC_ERR_SUCCESS);
        }
    }

    void SetMode(uint32_t mode) {
        uint64_t size = 4;
        ASSERT_EQ(GCWritePort(stream_, DataStream::kBufferHandlingModeAddress, &mode, &size), GC_ERR_SUCCESS);
    }

    uint32_t ReadMode() {
        // If the read writes nothing, all ones comes back, which cannot pass for mode 0.
        uint32_t mode = 0xFFFFFFFF;
        uint64_t size = 4;
        EXPECT_EQ(GCReadPort(stream_, DataStream::kBufferHandlingModeAddress, &mode, &size), GC_ERR_SUCCESS);
        return mode;
    }

    uint64_t RegisterNewBuffer() {
        EXPECT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
        return event_;
    }

    // The buffer handle of the next new-buffer item; 0 when none comes within the time-out.
    uint64_t NextDelivered(uint64_t event, uint64_t timeoutMs = 10000) {
        std::array<uint64_t, 2> data{};
        uint64_t size = sizeof data;
        if (EventGetData(event, data.data(), &size, timeoutMs) != GC_ERR_SUCCESS) {
            return 0;
        }
        EXPECT_EQ(size, sizeof data);
        return data[0];
    }

    static std::vector<uint8_t> Frame(uint64_t block, std::size_t bytes = kFrameBytes) {
        std::vector<uint8_t> frame(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            // Byte 3 of block 2 is 2 * 31 + 3 = 65. Two blocks share a pattern only if their IDs
            // differ by a multiple of 256, so a stale frame shows.
            frame[i] = static_cast<uint8_t>(block * 31 + i);
        }
        return frame;
    }

    sim::SimDataStream::FeedResult Feed(uint64_t block) {
        return sim_->FeedFrame(block, Frame(block), kFrameBytes, 1);
    }

    // One buffer information value of type T, read with a size of exactly sizeof(T).
    template <class T>
    T BufferInfo(uint64_t handle, int32_t command) {
        T value{};
        int32_t type = 0;
        uint64_t size = sizeof value;
        EXPECT_EQ(DSGetBufferInfo(stream_, handle, command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }
    uint64_t NumberInfo(uint64_t handle, int32_t command) { return BufferInfo<uint64_t>(handle, command); }
    int32_t SignedInfo(uint64_t handle, int32_t command) { return BufferInfo<int32_t>(handle, command); }
    // Read as a byte and compared, since storing a value other than 0 or 1 in a bool would be
    // undefined.
    bool BoolInfo(uint64_t handle, int32_t command) { return BufferInfo<uint8_t>(handle, command) != 0; }

    // The bytes the receive path filled into the buffer.
    std::vector<uint8_t> Payload(uint64_t handle) {
        const auto* base = reinterpret_cast<const uint8_t*>(NumberInfo(handle, BUFFER_INFO_BASE));
        const uint64_t filled = NumberInfo(handle, BUFFER_INFO_SIZE_FILLED);
        // The bytes are copied out, so the result stays valid after the buffer is requeued or
        // revoked.
        return base == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(base, base + filled);
    }

    template <class T>
    T StreamInfo(int32_t command) {
        T value{};
        int32_t type = 0;
        uint64_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream_, command, &type, &value, &size), GC_ERR_SUCCESS);
        return value;
    }

    // The interface holds a pointer to this, so it has to live until TearDown has closed the
    // interface.
    sim::SimStats stats_;
    uint64_t ifHandle_ = 0;
    uint64_t device_ = 0;
    uint64_t stream_ = 0;
    uint64_t event_ = 0;
    sim::SimDataStream* sim_ = nullptr;
};

}  // namespace zembrak::GenTL
