#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace zembrak::platform {

// Wipes the given texts (SecureWipe::Text) when the scope ends, whichever way it is left: for the
// copies of a secret that a function makes or is handed by value.
class WipeOnExit {
public:
    WipeOnExit(std::initializer_list<std::string*> texts) : texts_(texts) {}
    ~WipeOnExit();
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<std::string*> texts_;
};

}  // namespace zembrak::platform
