/*
 * Keeps a list of camera families keyed by type text and hands out sorted copies of it. Static
 * Registrars add their entries through Instance, whose function-local static is built on the first
 * call, so the initialisation order of the source files does not matter. The list is touched only
 * under the lock, and a copy already handed out does not follow later changes.
 */
#include "gentl/core/InterfaceFactory.h"

#include <algorithm>
#include <cstdio>

#include "platform/MutexLock.h"

namespace zembrak::GenTL {

InterfaceFactory::Registrar::Registrar(InterfaceFamily family) {
    Instance().Register(std::move(family));
}

InterfaceFactory& InterfaceFactory::Instance() {
    // Never destroyed, like the handle table: a transport layer may still rebuild its list while the
    // process exits.
    static InterfaceFactory* const factory = new InterfaceFactory();
    return *factory;
}

void InterfaceFactory::Register(InterfaceFamily family) {
    const platform::MutexLock guard(lock_);
    const auto same = std::find_if(families_.begin(), families_.end(),
                                   [&](const InterfaceFamily& f) { return f.typeText == family.typeText; });
    // A replacement takes over the old entry's slot, and with it the place among families of equal
    // position.
    if (same != families_.end()) {
        *same = std::move(family);
    } else {
        families_.push_back(std::move(family));
    }
}

void InterfaceFactory::Unregister(std::string_view typeText) {
    const platform::MutexLock guard(lock_);
    std::erase_if(families_, [&](const InterfaceFamily& f) { return f.typeText == typeText; });
}

std::vector<InterfaceFamily> InterfaceFactory::Families() const {
    std::vector<InterfaceFamily> result;
    {
        const platform::MutexLock guard(lock_);
        result = families_;
    }
    // Works on the local copy, so the lock is already released. Positions 200, 100, 100 come out
    // as both 100s in list order, then 200.
    std::stable_sort(result.begin(), result.end(), [](const InterfaceFamily& a, const InterfaceFamily& b) {
        return a.position < b.position;
    });
    return result;
}

std::string InterfaceFactory::AdapterInterfaceId(std::string_view family,
                                                 const NetworkAdapterRecord& adapter) {
    // Six two-digit bytes and five colons make 17 characters, plus the terminating zero.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", adapter.mac[0], adapter.mac[1],
                  adapter.mac[2], adapter.mac[3], adapter.mac[4], adapter.mac[5]);
    std::string id = "ZembrakGenTL_Interface";
    id.append(family);
    id += '_';
    id += mac;
    return id;
}

}  // namespace zembrak::GenTL
