#pragma once

#include <string>

namespace zembrak::testing {

// Switches the calling thread into a named network namespace (/run/netns/<name>) and back on
// destruction. Other threads of the process are not affected.
class ScopedNetNs {
public:
    explicit ScopedNetNs(const std::string& name);  // throws std::runtime_error
    ~ScopedNetNs();
    ScopedNetNs(const ScopedNetNs&) = delete;
    ScopedNetNs& operator=(const ScopedNetNs&) = delete;

private:
    int original_ = -1;
};

}  // namespace zembrak::testing
