#pragma once

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/gev/GVCPCodec.h"
#include "gentl/https/HTTPSTransfer.h"
#include "platform/Socket.h"
#include "tests/support/ProcessResources.h"
#include "tests/https/TestPKI.h"

namespace zembrak::testing {

// Points a client's transfer at a simulator: the test CA (or the given trust) and the simulator's port.
inline void AimAt(GenTL::HTTPSTransfer& transfer, uint16_t port,
                  GenTL::CameraTLS::Trust trust = TestPKI::TrustFile(TestPKI::Get().File("ca.pem"))) {
    transfer.SetTrust(std::move(trust));
    transfer.SetPortOverride(port);
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort() {
    std::error_code ec;
    platform::Socket s = platform::Socket::TCP(ec);
    s.Bind(platform::SocketAddress::Loopback(0));
    return s.LocalAddress(ec).Port();
}

// The discovery record of a simulated camera on 127.0.0.1.
inline GenTL::DeviceDiscoveryRecord CameraRecord(const std::string& model, GenTL::GVCP::MAC mac,
                                                 int32_t classMarker) {
    GenTL::GVCP::DiscoveryIdentity id;
    id.mac = mac;
    id.address = {127, 0, 0, 1};
    id.mask = {255, 0, 0, 0};
    id.manufacturer = "Zembrak";
    id.model = model;
    id.serial = "SN0001";
    id.classMarker = classMarker;
    GenTL::DeviceDiscoveryRecord record;
    record.acknowledge = GenTL::GVCP::BuildDiscoveryPayload(id);
    return record;
}

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of the first header line of that name (case-insensitive) in a header block; nothing when
// there is none.
inline std::optional<std::string> HeaderValue(const std::string& headers, const std::string& name) {
    const auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    const std::string wanted = lower(name) + ":";
    size_t begin = 0;
    while (begin < headers.size()) {
        size_t end = headers.find('\n', begin);
        end = end == std::string::npos ? headers.size() : end;
        const std::string line = headers.substr(begin, end - begin);
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(' '));
            while (!value.empty() && value.back() == '\r') {
                value.pop_back();
            }
            return value;
        }
        begin = end + 1;
    }
    return std::nullopt;
}

// Whether a header block holds a header line of that name and, when given, value.
inline bool HasHeader(const std::string& headers, const std::string& name, const std::string& value = {}) {
    const auto found = HeaderValue(headers, name);
    return found && (value.empty() || *found == value);
}

}  // namespace zembrak::testing
