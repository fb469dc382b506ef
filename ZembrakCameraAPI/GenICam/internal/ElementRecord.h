#pragma once

#include <string>

namespace zembrak::CameraAPI::GenICam {

// One xs:element or xs:attribute of a schema type or group.
struct ElementRecord {
    std::string name;
    // The group or attribute group the entry was reached through; empty for an
    // entry written directly in a type's sequence.
    std::string context;
    std::string type;
};

}  // namespace zembrak::CameraAPI::GenICam
