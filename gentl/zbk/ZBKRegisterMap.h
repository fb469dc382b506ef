#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zembrak::GenTL {

// Addresses of the ZBK register map (ZBKRegisters.def).
namespace ZBKRegisterAddress {
#define ZBK_REGISTER(name, address, ...) inline constexpr uint32_t name = address;
#include "gentl/zbk/ZBKRegisters.def"
#undef ZBK_REGISTER
// Stream s (0 = A, 1 = B, 2 = C) has its block at 0xC100 + s * 0x100.
inline constexpr uint32_t kStreamBlock = 0x100;
}  // namespace ZBKRegisterAddress

enum class ZBKRegisterKind : int32_t { Integer, String };

// Lens or sensor type a register needs; a port of another camera answers "not implemented".
enum class ZBKRegisterGate : int32_t { None, Lens1, Lens2, NotLens3, Sensor1 };

// The sign an integer register's description states; NoSign states none.
enum class ZBKRegisterSign : int32_t { Signed, Unsigned, NoSign };

struct ZBKRegister {
    std::string_view name;
    uint32_t address;
    ZBKRegisterKind kind;
    // The register takes writes (some only for a matching lens or sensor, see the gates).
    bool writable;
    // Served by the port; the description declares three registers the port answers as unknown.
    bool served;
    // Declared in the generated description.
    bool described;
    ZBKRegisterGate readGate;
    ZBKRegisterGate writeGate;
    // The description marks the register not to be cached; the others name no caching mode.
    bool noCache;
    ZBKRegisterSign sign;
};

// Tables keyed by register address (rows with an `address` member), kept in ascending order so that a
// lookup is a binary search.
template <typename Row>
constexpr bool AscendingAddresses(std::span<const Row> rows) {
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i - 1].address >= rows[i].address) {
            return false;
        }
    }
    return true;
}

template <typename Row>
const Row* FindByAddress(std::span<const Row> rows, uint32_t address) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), address,
                                     [](const Row& r, uint32_t a) { return r.address < a; });
    return it != rows.end() && it->address == address ? &*it : nullptr;
}

// Every register of the map and of the description, in address order.
std::span<const ZBKRegister> ZBKRegisterTable();
const ZBKRegister* FindZBKRegister(uint32_t address);
const ZBKRegister* FindZBKRegister(std::string_view name);

}  // namespace zembrak::GenTL
