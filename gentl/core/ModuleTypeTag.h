#pragma once

#include <cstdint>

namespace zembrak::GenTL {

// Tag held by every module object. The kind is one bit; a transport family adds its number to the kind
// (1 GEV, 2 ZU3, 4 JWD, 5 HXS, 6 ZBK).
enum ModuleTypeTag : int32_t {
    TAG_BUFFER = -1,
    TAG_TRANSPORT_LAYER = 1,
    TAG_INTERFACE = 0x10000,
    TAG_DEVICE = 0x20000,
    TAG_PORT = 0x40000,
    TAG_DATA_STREAM = 0x80000,
    TAG_EVENT = 0x100000,
    TAG_RESERVED = 0x200000,
};

enum TransportFamily : int32_t {
    FAMILY_GEV = 1,
    FAMILY_ZU3 = 2,
    FAMILY_JWD = 4,
    FAMILY_HXS = 5,
    FAMILY_ZBK = 6,
};

// True when the tag is the kind itself or the kind of one family. The buffer tag (-1) has every bit set,
// so a plain bit test would mistake a buffer for any kind.
constexpr bool IsModuleKind(int32_t tag, ModuleTypeTag kind) {
    if (tag <= 0) {
        return false;
    }
    if (kind == TAG_TRANSPORT_LAYER || kind == TAG_EVENT || kind == TAG_RESERVED) {
        return tag == kind;
    }
    return tag >= kind && tag <= kind + 0xF;
}

// Closing a handle deletes transport layers, interfaces and devices; every other module belongs to
// another object and is only unregistered.
constexpr bool IsDeletedOnClose(int32_t tag) {
    constexpr int32_t lastFamily = FAMILY_ZBK;
    return tag == TAG_TRANSPORT_LAYER || (tag >= TAG_INTERFACE && tag <= TAG_INTERFACE + lastFamily) ||
           (tag >= TAG_DEVICE && tag <= TAG_DEVICE + lastFamily) || tag == TAG_RESERVED;
}

}  // namespace zembrak::GenTL
