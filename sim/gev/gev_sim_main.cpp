// Runs one simulated GigE Vision camera until SIGTERM or SIGINT, typically inside a test's network
// namespace. Prints "ready <address>" once it answers, and the received commands when it ends.
//
//   zbk_sim_gev_camera [--device IF] [--manage-address] [--address A --mask M --gateway G]
//                      [--serial S] [--model M] [--vendor V] [--version V] [--user-name U]
//                      [--mac aa:bb:cc:dd:ee:ff] [--marker N]
//                      [--answers N] [--silent] [--status 0x8006] [--truncate N] [--malformed]
//                      [--pending MS] [--delay-ms MS] [--fault-command 0x0080]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SocketAddress.h"
#include "sim/gev/GevSimCamera.h"

namespace {

using zembrak::platform::SocketAddress;

bool ParseMac(const char* text, zembrak::GenTL::Gvcp::Mac& mac) {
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

}  // namespace

int main(int argc, char** argv) {
    zembrak::sim::GevSimConfig config;
    zembrak::sim::GevSimFaults faults;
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
            ok = ParseMac(value, config.mac);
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
        } else if (option == "--fault-command") {
            faults.onlyCommand = static_cast<uint16_t>(std::strtoul(value, nullptr, 0));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad option %s\n", option.c_str());
            return 2;
        }
        i += consumed ? 1 : 0;
    }

    // The signals are taken by sigwait below, so block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zembrak::sim::GevSimCamera camera(config);
    camera.SetFaults(faults);
    if (const auto ec = camera.Start()) {
        std::fprintf(stderr, "cannot start: %s\n", ec.message().c_str());
        return 1;
    }
    std::printf("ready %s\n", SocketAddress(camera.CurrentAddress(), 0).AddressText().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    camera.Stop();
    for (const auto& entry : camera.Log()) {
        std::printf("command 0x%04x id 0x%04x from %s\n", entry.valid ? entry.header.command : 0xFFFF,
                    entry.header.requestId, entry.from.ToString().c_str());
    }
    return 0;
}
