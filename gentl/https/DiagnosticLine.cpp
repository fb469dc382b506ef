/*
 * Prints string views by explicit length, since they need not end in a null, and flushes standard
 * output, which may be buffered.
 */
#include "gentl/https/DiagnosticLine.h"

#include <cstdio>

namespace zembrak::GenTL {

void ErrorLine(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

void OutputLine(std::string_view text) {
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

}  // namespace zembrak::GenTL
