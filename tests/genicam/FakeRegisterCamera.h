#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "ZembrakCameraAPI/GenICam/internal/RegisterAccess.h"

namespace zembrak::CameraAPI::GenICam::testing_support {

// A device behind the node map: a register map and a sparse memory, an access
// log that records every call in order, and switches that make calls fail.
class FakeRegisterCamera : public RegisterAccess {
public:
    enum class Kind { ReadRegister, WriteRegister, ReadMemory, WriteMemory };
    struct Access {
        Kind kind;
        uint32_t address;
        uint32_t value;              // register word read or written
        std::vector<uint8_t> bytes;  // memory block written (reads: empty)
        std::size_t length;          // memory transfer length
    };

    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        log.push_back({Kind::ReadRegister, address, 0, {}, 4});
        if (failReads || unreadable.count(address) != 0) {
            return ZBK_ERROR_TIMEOUT;
        }
        const auto it = registers.find(address);
        value = it != registers.end() ? it->second : 0;
        log.back().value = value;
        return ZBK_OK;
    }

    ErrorType WriteRegister(uint32_t address, uint32_t value) override {
        log.push_back({Kind::WriteRegister, address, value, {}, 4});
        if (failWrites) {
            return ZBK_ERROR_TIMEOUT;
        }
        registers[address] = value;
        return ZBK_OK;
    }

    ErrorType ReadMemory(uint32_t address, std::span<uint8_t> buffer) override {
        log.push_back({Kind::ReadMemory, address, 0, {}, buffer.size()});
        if (failReads) {
            return ZBK_ERROR_TIMEOUT;
        }
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            const auto it = memory.find(address + static_cast<uint32_t>(i));
            buffer[i] = it != memory.end() ? it->second : 0;
        }
        return ZBK_OK;
    }

    ErrorType WriteMemory(uint32_t address, std::span<const uint8_t> buffer) override {
        log.push_back({Kind::WriteMemory, address, 0, {buffer.begin(), buffer.end()}, buffer.size()});
        if (failWrites) {
            return ZBK_ERROR_TIMEOUT;
        }
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            memory[address + static_cast<uint32_t>(i)] = buffer[i];
        }
        return ZBK_OK;
    }

    void SetMemory(uint32_t address, std::span<const uint8_t> bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            memory[address + static_cast<uint32_t>(i)] = bytes[i];
        }
    }

    std::size_t Count(Kind kind) const {
        std::size_t n = 0;
        for (const Access& a : log) {
            n += a.kind == kind ? 1 : 0;
        }
        return n;
    }

    std::map<uint32_t, uint32_t> registers;
    std::map<uint32_t, uint8_t> memory;
    std::vector<Access> log;
    bool failReads = false;
    bool failWrites = false;
    // Registers whose reads fail, as an address the device does not map.
    std::set<uint32_t> unreadable;
};

// A device whose registers hold a different, non-zero pattern at each address,
// so bit fields, byte order, formulas and enumerations see varied values.
class PatternRegisterCamera : public FakeRegisterCamera {
public:
    ErrorType ReadRegister(uint32_t address, uint32_t& value) override {
        if (registers.find(address) == registers.end()) {
            registers[address] = (address * 2654435761u) ^ 0x5A5A0001u;
        }
        return FakeRegisterCamera::ReadRegister(address, value);
    }
};

}  // namespace zembrak::CameraAPI::GenICam::testing_support
