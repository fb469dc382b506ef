#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/InterfaceFamily.h"
#include "gentl/net/NetworkAdapterRecord.h"
#include "platform/Mutex.h"
#include "platform/ThreadSafety.h"

namespace zembrak::GenTL {

// The camera families the transport layer builds interfaces for. Each family registers itself once, from
// its own source file, with a static Registrar:
//
//     const InterfaceFactory::Registrar kRegisterGEV({"GEV", InterfaceFamily::kPositionGEV, true, ...});
//
// so the transport layer never names a family class and a family that is not built is simply absent.
class InterfaceFactory {
public:
    class Registrar {
    public:
        explicit Registrar(InterfaceFamily family);
    };

    // The process-wide factory the transport layer uses by default.
    static InterfaceFactory& Instance();

    InterfaceFactory() = default;
    InterfaceFactory(const InterfaceFactory&) = delete;
    InterfaceFactory& operator=(const InterfaceFactory&) = delete;

    // Adds a family, replacing one with the same type text.
    void Register(InterfaceFamily family);
    void Unregister(std::string_view typeText);
    // The families by position; families at one position keep their registration order.
    std::vector<InterfaceFamily> Families() const;

    // "ZembrakGenTL_Interface" + family + "_" + the adapter MAC as six lower-case hexadecimal bytes joined
    // by colons: the ID of a network family's interface. Two adapters with one MAC share the ID, and the
    // transport layer lists such an interface once.
    static std::string AdapterInterfaceId(std::string_view family, const NetworkAdapterRecord& adapter);

private:
    mutable platform::Mutex lock_{platform::LockLevel::InterfaceFactory};
    std::vector<InterfaceFamily> families_ ZBK_GUARDED_BY(lock_);
};

}  // namespace zembrak::GenTL
