#pragma once

#include <fstream>
#include <string>

namespace zembrak::test {

// The fields of a /proc stat file after the task's name, the state letter first; empty when the task is
// gone. The name in parentheses may hold blanks, so the fields start after the last ')'.
inline std::string TaskStatFields(const std::string& statPath) {
    std::ifstream file(statPath);
    std::string line;
    if (!std::getline(file, line)) {
        return {};
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line.substr(close + 2) : std::string();
}

}  // namespace zembrak::test
