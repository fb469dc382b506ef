#pragma once

#include <cstdlib>
#include <ostream>
#include <string>

#include "gentl/gev/GVSPReceiver.h"
#include "platform/Settings.h"

namespace zembrak::testing {

// Chooses the GVSP receive path of the streams started while it lives, through the GevPacketRing setting
// (its environment form), and restores the setting afterwards. Set it while the process runs no other
// thread that reads the environment.
class PacketRingSetting {
public:
    explicit PacketRingSetting(GenTL::GVSPReceiver::Path path)
        : name_(platform::Settings::EnvironmentName(platform::Settings::kGevPacketRing)) {
        if (const char* old = std::getenv(name_.c_str()); old != nullptr) {
            old_ = old;
            hadOld_ = true;
        }
        ::setenv(name_.c_str(), path == GenTL::GVSPReceiver::Path::Ring ? "1" : "0", 1);
    }
    ~PacketRingSetting() {
        if (hadOld_) {
            ::setenv(name_.c_str(), old_.c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    PacketRingSetting(const PacketRingSetting&) = delete;
    PacketRingSetting& operator=(const PacketRingSetting&) = delete;

private:
    std::string name_;
    std::string old_;
    bool hadOld_ = false;
};

inline const char* PathName(GenTL::GVSPReceiver::Path path) {
    switch (path) {
        case GenTL::GVSPReceiver::Path::Socket:
            return "Socket";
        case GenTL::GVSPReceiver::Path::Ring:
            return "Ring";
        default:
            return "Idle";
    }
}

}  // namespace zembrak::testing

namespace zembrak::GenTL {
inline void PrintTo(GVSPReceiver::Path path, std::ostream* out) {
    *out << testing::PathName(path);
}
}  // namespace zembrak::GenTL
