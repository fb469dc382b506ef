// Runs one simulated GigE Vision camera until SIGTERM or SIGINT, typically inside a test's network
// namespace. Prints "ready <address>" once it answers, and the received commands when it ends. SIGUSR1
// makes it drop the control channel privilege of whoever holds it.
//
//   zbk_sim_gev_camera [--device IF] [--manage-address] [--address A --mask M --gateway G]
//                      [--serial S] [--model M] [--vendor V] [--version V] [--user-name U]
//                      [--mac aa:bb:cc:dd:ee:ff] [--marker N]
//                      [--answers N] [--silent] [--status 0x8006] [--truncate N] [--malformed]
//                      [--pending MS] [--delay-ms MS] [--fault-command 0x0080] [--heartbeat-ms MS]
//                      [--channels N]
//                      [--stream [--width W] [--height H] [--pixel-format Mono8|BayerRG8|RGB8] [--fps F]]
//                      [--print-description] [--firmware]
//
// --stream makes it a streaming camera: a GVSP sender (and TCP stream server) with a moving test
// pattern, described by a full feature description. --channels gives the camera N stream channels (1 to
// 4); the generated frames go out on the first. --print-description writes that description to
// standard output and exits. --firmware serves the firmware port (TCP 1900), which answers an update with
// the progress texts "erasing flash", "writing flash", "verifying" and "firmware updated"; the size and
// bytes of the last image it received are printed when it ends.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/SocketAddress.h"
#include "sim/gev/GEVSimCamera.h"
#include "sim/gev/GEVSimFirmware.h"
#include "sim/gev/GEVSimStoredZip.h"
#include "sim/gev/GEVSimStream.h"
#include "sim/gev/GEVSimStreamDescription.h"
#include "sim/gev/GEVSimTestPattern.h"

namespace {

using zembrak::platform::SocketAddress;

bool ParseMAC(const char* text, zembrak::GenTL::GVCP::MAC& mac) {
    unsigned b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        if (b[i] > 0xFF) {
            return false;
        }
        mac[static_cast<size_t>(i)] = static_cast<uint8_t>(b[i]);
    }
    return true;
}

bool ParseAddress(const char* text, uint32_t& out) {
    const auto parsed = SocketAddress::Parse(text);
    if (!parsed) {
        return false;
    }
    out = parsed->Address();
    return true;
}

bool ParsePixelFormat(const std::string& text, uint32_t& format) {
    using zembrak::sim::GEVSimTestPattern;
    if (text == "Mono8") {
        format = GEVSimTestPattern::kMono8;
    } else if (text == "BayerRG8") {
        format = GEVSimTestPattern::kBayerRG8;
    } else if (text == "RGB8") {
        format = GEVSimTestPattern::kRGB8;
    } else {
        return false;
    }
    return true;
}

bool ParseCount(const char* text, uint32_t low, uint32_t high, uint32_t& out) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

// FNV-1a over the received firmware image, so that a test can hold it against the file it sent.
uint32_t Checksum(const std::vector<uint8_t>& bytes) {
    uint32_t hash = 2166136261u;
    for (const uint8_t b : bytes) {
        hash = (hash ^ b) * 16777619u;
    }
    return hash;
}

constexpr uint32_t kMaxWidth = 4096;
constexpr uint32_t kMaxHeight = 3072;

}  // namespace

int main(int argc, char** argv) {
    zembrak::sim::GEVSimConfig config;
    zembrak::sim::GEVSimFaults faults;
    zembrak::sim::GEVSimStream::Options stream;
    stream.width = 640;
    stream.height = 480;
    bool streaming = false;
    bool printDescription = false;
    bool firmware = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        const char* value = hasValue ? argv[i + 1] : "";
        bool ok = true;
        bool consumed = true;
        if (option == "--manage-address") {
            config.manageDeviceAddress = true;
            consumed = false;
        } else if (option == "--silent") {
            faults.silent = true;
            consumed = false;
        } else if (option == "--malformed") {
            faults.malformed = true;
            consumed = false;
        } else if (option == "--stream") {
            streaming = true;
            consumed = false;
        } else if (option == "--print-description") {
            printDescription = true;
            consumed = false;
        } else if (option == "--firmware") {
            firmware = true;
            consumed = false;
        } else if (!hasValue) {
            ok = false;
        } else if (option == "--device") {
            config.device = value;
        } else if (option == "--address") {
            ok = ParseAddress(value, config.address);
        } else if (option == "--mask") {
            ok = ParseAddress(value, config.mask);
        } else if (option == "--gateway") {
            ok = ParseAddress(value, config.gateway);
        } else if (option == "--serial") {
            config.serial = value;
        } else if (option == "--model") {
            config.model = value;
        } else if (option == "--vendor") {
            config.vendor = value;
        } else if (option == "--version") {
            config.version = value;
        } else if (option == "--user-name") {
            config.userName = value;
        } else if (option == "--mac") {
            ok = ParseMAC(value, config.mac);
        } else if (option == "--marker") {
            config.classMarker = static_cast<int32_t>(std::strtoul(value, nullptr, 0));
        } else if (option == "--answers") {
            config.discoveryAnswers = std::atoi(value);
        } else if (option == "--status") {
            faults.errorStatus = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        } else if (option == "--truncate") {
            faults.truncateTo = std::strtoul(value, nullptr, 0);
        } else if (option == "--pending") {
            faults.pendingMs = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        } else if (option == "--delay-ms") {
            faults.answerDelay = std::chrono::milliseconds(std::strtol(value, nullptr, 0));
        } else if (option == "--channels") {
            ok = ParseCount(value, 1, 4, config.streamChannels);
        } else if (option == "--heartbeat-ms") {
            config.heartbeatTimeoutMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
        } else if (option == "--fault-command") {
            faults.onlyCommand = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        } else if (option == "--width") {
            ok = ParseCount(value, 16, kMaxWidth, stream.width);
        } else if (option == "--height") {
            ok = ParseCount(value, 16, kMaxHeight, stream.height);
        } else if (option == "--pixel-format") {
            ok = ParsePixelFormat(value, stream.pixelFormat);
        } else if (option == "--fps") {
            uint32_t fps = 0;
            ok = ParseCount(value, 1, 1000, fps);
            stream.frameInterval = std::chrono::milliseconds(1000 / std::max<uint32_t>(fps, 1));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad option %s\n", option.c_str());
            return 2;
        }
        i += consumed ? 1 : 0;
    }

    if (streaming || printDescription) {
        const std::string xml = zembrak::sim::GEVSimStreamDescription(config, kMaxWidth, kMaxHeight);
        if (printDescription) {
            std::fwrite(xml.data(), 1, xml.size(), stdout);
            return 0;
        }
        config.descriptionFile = zembrak::sim::GEVSimStoredZip::Build(
            "SimGEV-Stream.xml", std::span(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
        config.descriptionFileName = "SimGEV-Stream.zip";
    }

    // The signals are taken by sigwait below, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zembrak::sim::GEVSimCamera camera(config);
    camera.SetFaults(faults);
    if (streaming) {
        camera.AddService(std::make_unique<zembrak::sim::GEVSimStream>(stream));
    }
    zembrak::sim::GEVSimFirmware* firmwarePort = nullptr;
    if (firmware) {
        auto service = std::make_unique<zembrak::sim::GEVSimFirmware>();
        firmwarePort = service.get();
        camera.AddService(std::move(service));
    }
    if (const auto ec = camera.Start()) {
        std::fprintf(stderr, "cannot start: %s\n", ec.message().c_str());
        return 1;
    }
    std::printf("ready %s\n", SocketAddress(camera.CurrentAddress(), 0).AddressText().c_str());
    std::fflush(stdout);

    int received = 0;
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
        camera.DropControl();
    }
    camera.Stop();
    for (const auto& entry : camera.Log()) {
        std::printf("command 0x%04x id 0x%04x from %s\n", entry.valid ? entry.header.command : 0xFFFF,
                    entry.header.requestId, entry.from.ToString().c_str());
    }
    if (firmwarePort != nullptr) {
        const auto image = firmwarePort->Image();
        std::printf("firmware image declared %u bytes, received %zu bytes, checksum %08x\n",
                    firmwarePort->DeclaredSize(), image.size(), Checksum(image));
    }
    return 0;
}
