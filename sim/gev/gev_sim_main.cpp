// Runs one simulated GigE Vision camera until SIGTERM or SIGINT, typically inside a test's network
// namespace. Prints "ready <address>" once it answers, and the received commands when it ends. SIGUSR1
// makes it drop the control channel privilege of whoever holds it.
//
//   zbk_sim_gev_camera [--device IF] [--manage-address] [--address A --mask M --gateway G]
//                      [--serial S] [--model M] [--vendor V] [--version V] [--user-name U]
//                      [--mac aa:bb:cc:dd:ee:ff] [--marker N]
//                      [--answers N] [--silent] [--status 0x8006] [--truncate N] [--malformed]
//                      [--pending MS] [--delay-ms MS] [--fault-command 0x0080]
//                      [--heartbeat-ms MS] [--stream]
//
// --stream adds the streaming side (GVSP and the TCP stream server) and a description that declares
// its acquisition features (PayloadSize, AcquisitionStart, AcquisitionStop), so that a camera
// application can connect, start and receive frames.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "platform/SocketAddress.h"
#include "sim/gev/GevSimCamera.h"
#include "sim/gev/GevSimStoredZip.h"
#include "sim/gev/GevSimStream.h"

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

// The acquisition features of the streaming side, in the byte order of the camera's registers.
std::string StreamingDescription() {
    char xml[2048];
    std::snprintf(
        xml, sizeof xml,
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<RegisterDescription ModelName=\"SimGEV-1\" VendorName=\"Zembrak Sim\" StandardNameSpace=\"GEV\"\n"
        "  SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\"\n"
        "  MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"6B2C9A3E-1D4F-4E0A-9C71-2A5E8F3B0D14\"\n"
        "  VersionGuid=\"0E7D4C21-8B3A-4F65-A912-5C3D7E8F1A21\" "
        "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n"
        "  <Category Name=\"Root\"><pFeature>PayloadSize</pFeature><pFeature>AcquisitionStart</pFeature>"
        "<pFeature>AcquisitionStop</pFeature></Category>\n"
        "  <Integer Name=\"PayloadSize\"><pValue>PayloadSizeReg</pValue></Integer>\n"
        "  <IntReg "
        "Name=\"PayloadSizeReg\"><Address>0x%X</Address><Length>4</Length><AccessMode>RO</AccessMode>"
        "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>\n"
        "  <Command "
        "Name=\"AcquisitionStart\"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>\n"
        "  <IntReg Name=\"StartReg\"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>\n"
        "  <Command "
        "Name=\"AcquisitionStop\"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>\n"
        "  <IntReg Name=\"StopReg\"><Address>0x%X</Address><Length>4</Length><AccessMode>RW</AccessMode>"
        "<pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>\n"
        "  <Port Name=\"Device\"/>\n"
        "</RegisterDescription>\n",
        zembrak::sim::GevSimStream::kPayloadSize, zembrak::sim::GevSimStream::kAcquisitionStart,
        zembrak::sim::GevSimStream::kAcquisitionStop);
    return xml;
}

}  // namespace

int main(int argc, char** argv) {
    zembrak::sim::GevSimConfig config;
    zembrak::sim::GevSimFaults faults;
    bool stream = false;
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
            stream = true;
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
        } else if (option == "--heartbeat-ms") {
            config.heartbeatTimeoutMs = static_cast<uint32_t>(std::strtoul(value, nullptr, 0));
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
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    if (stream) {
        const std::string xml = StreamingDescription();
        config.descriptionFile = zembrak::sim::GevSimStoredZip::Build(
            "description.xml",
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(xml.data()), xml.size()));
        config.descriptionFileName = "description.zip";
    }
    zembrak::sim::GevSimCamera camera(config);
    camera.SetFaults(faults);
    if (stream) {
        camera.AddService(std::make_unique<zembrak::sim::GevSimStream>());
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
    return 0;
}
