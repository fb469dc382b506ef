#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "gentl/impl/DeviceDiscoveryRecord.h"
#include "gentl/impl/GvcpCodec.h"
#include "gentl/network/HttpsTransfer.h"
#include "platform/Socket.h"
#include "tests/https/TestPki.h"

namespace zembrak::testing {

// Points a client's transfer at a simulator: the test CA (or the given trust) and the simulator's port.
inline void AimAt(GenTL::HttpsTransfer& transfer, uint16_t port,
                  GenTL::CameraTls::Trust trust = TestPki::TrustFile(TestPki::Get().File("ca.pem"))) {
    transfer.SetTrust(std::move(trust));
    transfer.SetPortOverride(port);
}

// A loopback port on which nothing listens.
inline uint16_t ClosedPort() {
    std::error_code ec;
    platform::Socket s = platform::Socket::Tcp(ec);
    s.Bind(platform::SocketAddress::Loopback(0));
    return s.LocalAddress(ec).Port();
}

// The discovery record of a simulated camera on 127.0.0.1.
inline GenTL::DeviceDiscoveryRecord CameraRecord(const std::string& model, GenTL::Gvcp::Mac mac,
                                                 int32_t classMarker) {
    GenTL::Gvcp::DiscoveryIdentity id;
    id.mac = mac;
    id.address = {127, 0, 0, 1};
    id.mask = {255, 0, 0, 0};
    id.manufacturer = "Zembrak";
    id.model = model;
    id.serial = "SN0001";
    id.classMarker = classMarker;
    GenTL::DeviceDiscoveryRecord record;
    record.acknowledge = GenTL::Gvcp::BuildDiscoveryPayload(id);
    return record;
}

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether a header block holds a header line of that name (case-insensitive) and, when given, value.
inline bool HasHeader(const std::string& headers, const std::string& name, const std::string& value = {}) {
    std::string lowerHeaders;
    for (char c : headers) {
        lowerHeaders += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string lowerName;
    for (char c : name) {
        lowerName += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    size_t at = 0;
    while ((at = lowerHeaders.find(lowerName + ":", at)) != std::string::npos) {
        if (at == 0 || lowerHeaders[at - 1] == '\n') {
            const size_t end = headers.find('\n', at);
            std::string rest = headers.substr(at + name.size() + 1, end - at - name.size() - 1);
            while (!rest.empty() && (rest.front() == ' ')) {
                rest.erase(0, 1);
            }
            while (!rest.empty() && (rest.back() == '\r')) {
                rest.pop_back();
            }
            if (value.empty() || rest == value) {
                return true;
            }
        }
        ++at;
    }
    return false;
}

}  // namespace zembrak::testing
