// C entry points (reached from Python through ctypes) that drive the simulated camera family inside the
// test build of the library.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "gentl/impl/EventData.h"
#include "tests/camera/CameraSim.h"

namespace {

using zembrak::GenTL::sim::CameraSimState;
using zembrak::GenTL::sim::SimDataStream;
using zembrak::GenTL::sim::SimState;

}  // namespace

#define ZBK_PYSIM_EXPORT extern "C" __attribute__((visibility("default")))

// Makes the simulated camera the only family, with the given (zipped) description in device memory and
// all registers zero.
ZBK_PYSIM_EXPORT int zbk_pysim_install(const uint8_t* description, uint64_t size) {
    CameraSimState& state = SimState();
    if (size > CameraSimState::kMemorySize - state.xmlAddress) {
        return -1;
    }
    zembrak::GenTL::sim::InstallCameraSimFamily();
    {
        const std::lock_guard guard(state.lock);
        std::fill(state.memory.begin(), state.memory.end(), 0);
    }
    state.PutDescription(std::vector<uint8_t>(description, description + size));
    return 0;
}

ZBK_PYSIM_EXPORT int zbk_pysim_put_register(uint32_t address, uint32_t value) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    if (address > state.memory.size() - sizeof value) {
        return -1;
    }
    std::memcpy(state.memory.data() + address, &value, sizeof value);
    return 0;
}

ZBK_PYSIM_EXPORT uint32_t zbk_pysim_register(uint32_t address) {
    CameraSimState& state = SimState();
    const std::lock_guard guard(state.lock);
    uint32_t value = 0;
    if (address <= state.memory.size() - sizeof value) {
        std::memcpy(&value, state.memory.data() + address, sizeof value);
    }
    return value;
}

ZBK_PYSIM_EXPORT int zbk_pysim_opens() {
    return SimState().opens.load();
}

ZBK_PYSIM_EXPORT int zbk_pysim_closes() {
    return SimState().closes.load();
}

// One Mono8 frame on stream 0: 0 delivered, 1 no buffer, 2 truncated, 3 not delivered, -1 no stream.
ZBK_PYSIM_EXPORT int zbk_pysim_feed(uint64_t blockId, const uint8_t* payload, uint64_t size, uint64_t width,
                                    uint64_t height) {
    SimDataStream* stream = SimState().stream0.load();
    if (stream == nullptr) {
        return -1;
    }
    return static_cast<int>(
        stream->FeedFrame(blockId, std::span<const uint8_t>(payload, size), width, height));
}

// An error event on the open device, as a heartbeat time-out would post it; -1 without a device.
ZBK_PYSIM_EXPORT int zbk_pysim_device_error(const char* text) {
    zembrak::GenTL::Device* device = SimState().device.load();
    if (device == nullptr) {
        return -1;
    }
    device->DeviceEvent().Push(zembrak::GenTL::EventData::Error(text, 1024));
    return 0;
}

// The open device's camera is lost, as its heartbeat reports it; -1 without a device.
ZBK_PYSIM_EXPORT int zbk_pysim_lose_device(const char* text) {
    auto* device = static_cast<zembrak::GenTL::sim::CameraSimDevice*>(SimState().device.load());
    if (device == nullptr) {
        return -1;
    }
    device->Lose(text);
    return 0;
}

// Waits on stream 0's new-buffer event right now (a GetImage blocked inside the library); -1 without a
// stream.
ZBK_PYSIM_EXPORT int zbk_pysim_waiting() {
    SimDataStream* stream = SimState().stream0.load();
    return stream == nullptr ? -1 : static_cast<int>(stream->StreamEvent().Waiting());
}
