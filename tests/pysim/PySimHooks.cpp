// C entry points (reached from Python through ctypes) that drive the simulated camera family inside the
// test build of the library.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "gentl/core/EventData.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/zu3/InterfaceZU3.h"
#include "sim/zu3/ZU3SimDriver.h"
#include "tests/camera/CameraSim.h"

namespace {

using zembrak::GenTL::sim::CameraSimState;
using zembrak::GenTL::sim::SimDataStream;
using zembrak::GenTL::sim::SimState;

// The USB3 camera of zbk_pysim_install_zu3, behind its simulated driver.
std::shared_ptr<zembrak::sim::ZU3SimCamera>& ZU3Camera() {
    static std::shared_ptr<zembrak::sim::ZU3SimCamera> camera;
    return camera;
}

// Port accesses made while the accessing thread held the Python interpreter lock, and without it.
std::atomic<int> accessesWithLock{0};
std::atomic<int> accessesWithoutLock{0};

void CountInterpreterLock() {
    // The interpreter is the process that loaded this library; looked up at run time, not linked.
    using Check = int (*)();
    static const auto check = reinterpret_cast<Check>(::dlsym(RTLD_DEFAULT, "PyGILState_Check"));
    if (check != nullptr) {
        (check() != 0 ? accessesWithLock : accessesWithoutLock).fetch_add(1);
    }
}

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
    const std::lock_guard hooks(SimState().hookLock);
    SimDataStream* stream = SimState().stream0.load();
    if (stream == nullptr) {
        return -1;
    }
    return static_cast<int>(
        stream->FeedFrame(blockId, std::span<const uint8_t>(payload, size), width, height));
}

// An error event on the open device, as a heartbeat time-out would post it; -1 without a device.
ZBK_PYSIM_EXPORT int zbk_pysim_device_error(const char* text) {
    const std::lock_guard hooks(SimState().hookLock);
    zembrak::GenTL::Device* device = SimState().device.load();
    if (device == nullptr) {
        return -1;
    }
    device->DeviceEvent().Push(zembrak::GenTL::EventData::Error(text, 1024));
    return 0;
}

// Makes one simulated USB3 camera, behind a simulated driver, the only camera family: the given (zipped)
// description in its memory, the given USB ids, flash unlock token "SIMFW1".
ZBK_PYSIM_EXPORT int zbk_pysim_install_zu3(const uint8_t* description, uint64_t size, uint16_t vendorId,
                                           uint16_t productId) {
    using namespace zembrak::GenTL;
    auto& factory = InterfaceFactory::Instance();
    for (const auto& family : factory.Families()) {
        factory.Unregister(family.typeText);
    }
    factory.Register({"ZU3", InterfaceFamily::kPositionZU3, false,
                      [](std::string_view typeText, const NetworkAdapterRecord*) {
                          return std::unique_ptr<Interface>(std::make_unique<InterfaceZU3>(typeText));
                      }});
    zembrak::sim::ZU3SimCamera::Identity identity;
    identity.serial = "PYSIM-" + std::to_string(::getpid());
    identity.vendorId = vendorId;
    identity.productId = productId;
    auto camera = std::make_shared<zembrak::sim::ZU3SimCamera>(identity);
    std::vector<uint8_t> file(description, description + size);
    camera->SetDescriptionFile(file);
    // The description is read in whole 256-byte blocks: memory goes on after the file.
    file.resize(file.size() + 256, 0);
    camera->MapMemory(zembrak::sim::ZU3SimCamera::kDescriptionAddress, file);
    auto driver = std::make_shared<zembrak::sim::ZU3SimDriver>();
    driver->Plug(camera);
    ZU3Driver::InstallProcessDriver(driver);
    ZU3Camera() = camera;
    return 0;
}

// Copies the USB3 camera's flash contents into `out` (at most `capacity` bytes); returns their size, or
// -1 without a camera.
ZBK_PYSIM_EXPORT int64_t zbk_pysim_zu3_flash(uint8_t* out, uint64_t capacity) {
    if (!ZU3Camera()) {
        return -1;
    }
    const auto flash = ZU3Camera()->Flash();
    // An empty flash may be read into no buffer at all (a null pointer): nothing is copied then.
    if (const auto bytes = std::min<uint64_t>(capacity, flash.size()); bytes > 0) {
        std::memcpy(out, flash.data(), bytes);
    }
    return static_cast<int64_t>(flash.size());
}

// The number of writes the USB3 camera's flash took, the unlock included; -1 without a camera.
ZBK_PYSIM_EXPORT int64_t zbk_pysim_zu3_flash_writes() {
    return ZU3Camera() ? static_cast<int64_t>(ZU3Camera()->FlashWrites().size()) : -1;
}

// The open device's camera is lost, as its heartbeat reports it; -1 without a device.
ZBK_PYSIM_EXPORT int zbk_pysim_lose_device(const char* text) {
    const std::lock_guard hooks(SimState().hookLock);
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
    const std::lock_guard hooks(SimState().hookLock);
    SimDataStream* stream = SimState().stream0.load();
    return stream == nullptr ? -1 : static_cast<int>(stream->StreamEvent().Waiting());
}

// From now on (on != 0) or no longer, notes for every port access of the simulated camera whether its
// thread held the interpreter lock; starting clears the counts.
ZBK_PYSIM_EXPORT void zbk_pysim_count_lock(int on) {
    if (on != 0) {
        accessesWithLock = 0;
        accessesWithoutLock = 0;
    }
    SimState().onAccess = on != 0 ? &CountInterpreterLock : nullptr;
}

// The port accesses counted since zbk_pysim_count_lock(1) that were made holding the interpreter lock
// (held != 0), or without it.
ZBK_PYSIM_EXPORT int zbk_pysim_lock_accesses(int held) {
    return (held != 0 ? accessesWithLock : accessesWithoutLock).load();
}

// Started streams feed frames of this many bytes by themselves (0: only what zbk_pysim_feed gives).
ZBK_PYSIM_EXPORT void zbk_pysim_auto_frames(uint64_t bytes) {
    SimState().autoFrameBytes = bytes;
}

// Device opens fail with this GenTL code from now on (0: they succeed again).
ZBK_PYSIM_EXPORT void zbk_pysim_refuse_open(int32_t code) {
    const std::lock_guard guard(SimState().lock);
    SimState().openError = code;
}

// 1 when stream 0 of the open device feeds frames by itself, 0 when not, -1 without a device.
ZBK_PYSIM_EXPORT int zbk_pysim_producing() {
    const std::lock_guard hooks(SimState().hookLock);
    SimDataStream* stream = SimState().stream0.load();
    return stream == nullptr ? -1 : (stream->ProducerRunning() ? 1 : 0);
}

// 1 while the camera's own acquisition runs (its start command came last), else 0.
ZBK_PYSIM_EXPORT int zbk_pysim_acquiring() {
    const std::lock_guard guard(SimState().lock);
    return SimState().acquiring ? 1 : 0;
}

// At the very end of the process, once the interpreter has finished, prints one line
// {"acquiring_at_exit": 0 or 1}: what the program's end left the camera doing.
ZBK_PYSIM_EXPORT void zbk_pysim_report_acquiring_at_exit() {
    std::atexit([] {
        std::printf("{\"acquiring_at_exit\": %d}\n", zbk_pysim_acquiring());
        std::fflush(stdout);
    });
}
