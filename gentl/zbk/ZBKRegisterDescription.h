#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zembrak::GenTL {

// The GenICam description of the ZBK camera line. ZBK cameras deliver none, so the library builds it once
// per process from its own tables and hands each camera a copy without the features its lens and sensor
// cannot serve. Every register node in it addresses the register map of the ZBK port.
class ZBKRegisterDescription {
public:
    // The whole description, built on first use.
    static const std::string& Full();
    // A copy pruned to the camera's lens and sensor type.
    static std::string ForLens(int32_t lensType, int32_t sensorType);
    // Takes the feature's line out of its category; the feature's node stays, unreachable from the tree.
    // A feature that is not listed changes nothing.
    static void RemoveFeature(std::string& text, std::string_view feature);
};

}  // namespace zembrak::GenTL
