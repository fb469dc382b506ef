/*
 * Expands the register list into one table at compile time and looks rows up in it by address or
 * by name. The macro turns each entry's bare words into enumerators, and Row folds those into a
 * ZBKRegister. Address lookups rely on ascending order, which the build enforces.
 */
#include "gentl/zbk/ZBKRegisterMap.h"

#include <algorithm>
#include <array>

namespace zembrak::GenTL {

namespace {

// The access and cache columns of the register list.
enum class Access { RO, RW, Unserved };
enum class Cache { Default, NoCache };

constexpr ZBKRegister Row(std::string_view name, uint32_t address, ZBKRegisterKind kind, Access access,
                          ZBKRegisterGate readGate, ZBKRegisterGate writeGate, Cache cache,
                          ZBKRegisterSign sign) {
    // Unserved clears both writable and served, yet the row stays described.
    return {.name = name,
            .address = address,
            .kind = kind,
            .writable = access == Access::RW,
            .served = access != Access::Unserved,
            .described = true,
            .readGate = readGate,
            .writeGate = writeGate,
            .noCache = cache == Cache::NoCache,
            .sign = sign};
}

// Columns after sign fall into the variadic part and are dropped here.
constexpr std::array kTable = {
#define ZBK_REGISTER(name, address, kind, access, readGate, writeGate, cache, sign, ...)  \
    Row(#name, address, ZBKRegisterKind::kind, Access::access, ZBKRegisterGate::readGate, \
        ZBKRegisterGate::writeGate, Cache::cache, ZBKRegisterSign::sign),
#include "gentl/zbk/ZBKRegisters.def"
#undef ZBK_REGISTER
};

// The comparison is strict, so two rows sharing an address also stop the build.
static_assert(AscendingAddresses<ZBKRegister>(kTable), "register table must be in ascending address order");

}  // namespace

std::span<const ZBKRegister> ZBKRegisterTable() {
    return kTable;
}

// Only a register's exact start address matches; one inside a register yields null.
const ZBKRegister* FindZBKRegister(uint32_t address) {
    return FindByAddress<ZBKRegister>(kTable, address);
}

// Rows are not sorted by name, hence the linear scan.
const ZBKRegister* FindZBKRegister(std::string_view name) {
    const auto it =
        std::find_if(kTable.begin(), kTable.end(), [&](const ZBKRegister& r) { return r.name == name; });
    return it != kTable.end() ? &*it : nullptr;
}

}  // namespace zembrak::GenTL
