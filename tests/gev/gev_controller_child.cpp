// A GigE Vision application in a process of its own, for the tests of what one controller leaves the
// next: it reaches the camera at ADDRESS without discovery, connects for control, starts, waits for a
// frame and then, as the mode says,
//
//   gev_controller_child ADDRESS leave-disconnected [REGISTER]   disconnects without a Stop
//   gev_controller_child ADDRESS leave-destroyed [REGISTER]      lets its Camera go without a Stop or
//                                                                Disconnect
//   gev_controller_child ADDRESS stop-and-disconnect [REGISTER]  stops and disconnects, as an application
//                                                                should
//
// With REGISTER (a number, 0x for hexadecimal) it reads that register once connected, before it starts,
// and prints "register at connect: 0x%08x" with the value as the camera holds it (big-endian). The exit
// status says how far it got (Exit below); the last line on standard output says the same in words.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "ZembrakCameraAPI/Camera.h"
#include "ZembrakCameraAPI/DeviceManager.h"
#include "ZembrakCameraAPI/Handle.h"
#include "ZembrakCameraAPI/Image.h"

namespace {

using namespace zembrak::CameraAPI;
using Clock = std::chrono::steady_clock;

enum Exit { kDone = 0, kUsage = 1, kNoHandle = 2, kNoConnect = 3, kNoStart = 4, kNoFrame = 5 };

// Every frame within this wait: the camera sends dozens a second once it acquires.
constexpr unsigned kFrameWaitMs = 3000;
// The camera program may still be letting the previous controller go.
constexpr auto kConnectFor = std::chrono::seconds(10);

int Say(Exit exit, const char* what) {
    std::printf("%s\n", what);
    std::fflush(stdout);
    return exit;
}

int Run(const char* address, std::string_view mode, std::optional<unsigned> reg) {
    const bool disconnect = mode == "leave-disconnected";
    const bool destroy = mode == "leave-destroyed";
    const bool stop = mode == "stop-and-disconnect";
    if (!disconnect && !destroy && !stop) {
        return Say(
            kUsage,
            "usage: gev_controller_child ADDRESS leave-disconnected|leave-destroyed|stop-and-disconnect");
    }
    DeviceManager manager;
    Handle handle;
    if (manager.GetCameraHandleByIPAddressDirect(address, &handle, GEV) != ZBK_OK) {
        return Say(kNoHandle, "no handle");
    }
    auto camera = std::make_unique<Camera>();
    Error connected = ZBK_ERROR_FAILED;
    for (const auto until = Clock::now() + kConnectFor; connected != ZBK_OK && Clock::now() < until;) {
        connected = camera->Connect(&handle, AM_CONTROL);
    }
    if (connected != ZBK_OK) {
        return Say(kNoConnect, "no connection");
    }
    if (reg) {
        unsigned value = 0;
        if (camera->ReadRegister(*reg, &value) == ZBK_OK) {
            std::printf("register at connect: 0x%08x\n", ntohl(value));
        }
    }
    if (camera->SetBufferMode(BM_BUFFERED, 8) != ZBK_OK || camera->Start() != ZBK_OK) {
        return Say(kNoStart, "no start");
    }
    Image image;
    Error got = ZBK_ERROR_TIMEOUT;
    // A frame that lost a packet comes incomplete; the next one does not.
    for (const auto until = Clock::now() + std::chrono::milliseconds(kFrameWaitMs);
         got != ZBK_OK && Clock::now() < until;) {
        got = camera->GetImage(&image, kFrameWaitMs);
    }
    const bool framed = got == ZBK_OK;
    if (stop) {
        camera->Stop();
    }
    if (!destroy) {
        camera->Disconnect();
    }
    camera.reset();
    return framed ? Say(kDone, "frames came") : Say(kNoFrame, "no frame");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        return Say(kUsage, "usage: gev_controller_child ADDRESS MODE [REGISTER]");
    }
    std::optional<unsigned> reg;
    if (argc == 4) {
        reg = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0));
    }
    return Run(argv[1], argv[2], reg);
}
