#pragma once

#include <string_view>

namespace zembrak::GenTL {

// One diagnostic line of the network clients, ended by a line end. Callers never pass secrets
// (passwords, Authorization values, cookies): only codes and fixed texts.
void ErrorLine(std::string_view text);   // standard error
void OutputLine(std::string_view text);  // standard output

}  // namespace zembrak::GenTL
