/*
 * Gives tests a PortZBK connected to a simulated camera. OpenPort puts the camera's address and a
 * model code into a discovery record, and OpenRecord builds the port from it, assigns a temporary
 * data directory, opens it and clears the camera's log. After that the accessors go through the
 * port's registers, while Sent shows what reached the camera. The accessors use the port directly,
 * so one of the open calls must come first.
 */
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gentl/core/DeviceDiscoveryRecord.h"
#include "gentl/zbk/PortZBK.h"
#include "platform/ByteOrder.h"
#include "sim/zbk/ZBKSimCamera.h"

namespace zbk_port_test {

using zembrak::GenTL::DeviceDiscoveryRecord;
using zembrak::GenTL::PortZBK;
using zembrak::sim::ZBKSimCamera;

// A discovery answer as a ZBK camera at `ip` sends it: MAC 00:<code>:aa:bb:cc:dd, static address.
inline DeviceDiscoveryRecord MakeRecord(const std::string& ip, uint8_t modelCode,
                                        const std::string& modelName = "", bool dhcp = false) {
    // Fields sit at fixed byte offsets: MAC at 10, address at 36, mask at 52, gateway at 68, then
    // texts from 72 on. Address parts that sscanf cannot parse stay 0.
    DeviceDiscoveryRecord record;
    auto& a = record.acknowledge;
    const std::array<uint8_t, 6> mac = {0x00, modelCode, 0xaa, 0xbb, 0xcc, 0xdd};
    std::copy(mac.begin(), mac.end(), a.begin() + 10);
    a[23] = dhcp ? 0x06 : 0x05;
    unsigned b[4] = {};
    std::sscanf(ip.c_str(), "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]);
    for (int i = 0; i < 4; ++i) {
        a[36 + i] = static_cast<uint8_t>(b[i]);
    }
    const std::array<uint8_t, 4> mask = {255, 0, 0, 0};
    const std::array<uint8_t, 4> gateway = {127, 0, 0, 1};
    std::copy(mask.begin(), mask.end(), a.begin() + 52);
    std::copy(gateway.begin(), gateway.end(), a.begin() + 68);
    std::strcpy(reinterpret_cast<char*>(a.data() + 72), "ZEMBRAK");
    // Copies at most 31 characters, so a longer name is cut and byte 135, the last before the next
    // text, is not written.
    std::strncpy(reinterpret_cast<char*>(a.data() + 104), modelName.c_str(), 31);
    std::strcpy(reinterpret_cast<char*>(a.data() + 136), "2.4.1");
    std::strcpy(reinterpret_cast<char*>(a.data() + 216), "ZBK00001");
    return record;
}

inline std::filesystem::path FreshDirectory(const std::string& tag) {
    // Null outside a running test, so call this only from within one.
    const auto info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               ("zbk_port_" + tag + "_" + std::to_string(::getpid()) + "_" + info->name());
    // The path repeats for the same tag and test name within one process, so leftovers are removed
    // first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// An opened port on a simulated camera, with register accessors that keep the wire details out of the tests.
class PortFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // The port goes before its data directory does. The error_code overload keeps a failed
        // cleanup from throwing.
        port.reset();
        std::error_code ec;
        if (!dataDir.empty()) {
            std::filesystem::remove_all(dataDir, ec);
        }
    }

    // Opens a port for a camera of the given model code (0x31: lens 2, 0x38: lens 1 and sensor 1).
    int32_t OpenPort(uint8_t modelCode = 0x31, const std::string& modelName = "") {
        return OpenRecord(MakeRecord(camera->Address(), modelCode, modelName));
    }

    int32_t OpenRecord(const DeviceDiscoveryRecord& record) {
        port = std::make_unique<PortZBK>(record);
        // The directory is made once per test, so a port opened again finds the files the earlier
        // one left.
        if (dataDir.empty()) {
            dataDir = FreshDirectory("data");
        }
        port->SetDataDirectory(dataDir);
        const int32_t r = port->Open();
        // Cleared even when opening failed, so Sent starts empty for the test's own traffic.
        camera->ClearLog();
        return r;
    }

    std::pair<int32_t, int32_t> ReadInt(uint64_t address) {
        // The filler exposes a read that writes nothing: the value then comes out as 0xEEEEEEEE,
        // or -286331154, instead of a plausible 0.
        std::array<uint8_t, 4> bytes{0xEE, 0xEE, 0xEE, 0xEE};
        uint64_t size = bytes.size();
        const int32_t r = port->Read(address, bytes.data(), &size);
        const auto value = static_cast<int32_t>(zembrak::platform::LoadBE32(bytes));
        return {r, value};
    }

    int32_t WriteInt(uint64_t address, int32_t value) {
        std::array<uint8_t, 4> bytes{};
        // Registers are big-endian: 5000 goes out as 00 00 13 88.
        zembrak::platform::StoreBE32(bytes, 0, static_cast<uint32_t>(value));
        uint64_t size = bytes.size();
        return port->Write(address, bytes.data(), &size);
    }

    std::pair<int32_t, std::string> ReadText(uint64_t address) {
        std::array<char, 64> text{};
        uint64_t size = text.size();
        const int32_t r = port->Read(address, text.data(), &size);
        // strnlen stops at 64 bytes, so a reply that fills the buffer without a terminating zero
        // is still handled.
        return {r, std::string(text.data(), strnlen(text.data(), text.size()))};
    }

    int32_t WriteText(uint64_t address, const std::string& text) {
        // All 64 bytes are sent, zero-padded. Longer text is cut, and text of 64 or more
        // characters carries no terminating zero.
        std::array<char, 64> bytes{};
        std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
        uint64_t size = bytes.size();
        return port->Write(address, bytes.data(), &size);
    }

    std::vector<std::string> Sent() const { return camera->ReceivedLines(); }

    // Declared before the port, so it is destroyed after it. GoogleTest builds a new fixture for
    // each test, so scripted replies do not carry over.
    std::unique_ptr<ZBKSimCamera> camera = std::make_unique<ZBKSimCamera>();
    std::unique_ptr<PortZBK> port;
    std::filesystem::path dataDir;
};

}  // namespace zbk_port_test
