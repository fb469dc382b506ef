#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zembrak::CameraAPI {

// A zip archive with the given (name, content) entries in order, built by libzip into a temporary file.
std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace zembrak::CameraAPI
