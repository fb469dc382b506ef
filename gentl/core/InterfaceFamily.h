#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "gentl/core/Interface.h"
#include "gentl/net/NetworkAdapterRecord.h"

namespace zembrak::GenTL {

// How the transport layer builds the interfaces of one camera family.
struct InterfaceFamily {
    // Builds one interface. `adapter` is the adapter it serves, or null for a family with one interface
    // for the whole host. Returns null when it cannot be built.
    using Creator = std::function<std::unique_ptr<Interface>(std::string_view typeText,
                                                             const NetworkAdapterRecord* adapter)>;

    // Positions of the built-in families in the interface list. The camera index of the device manager
    // rests on this order, so it never changes: all GEV interfaces, the ZU3 interface, then all JWD, all
    // HXS and all ZBK interfaces.
    static constexpr int32_t kPositionGEV = 100;
    static constexpr int32_t kPositionZU3 = 200;
    static constexpr int32_t kPositionJWD = 300;
    static constexpr int32_t kPositionHXS = 400;
    static constexpr int32_t kPositionZBK = 500;

    std::string typeText;  // "GEV", "ZU3", ...: given to the creator and reported as the TL type
    int32_t position = 0;  // lower positions come first in the interface list
    bool perAdapter = true;
    Creator create;
};

}  // namespace zembrak::GenTL
