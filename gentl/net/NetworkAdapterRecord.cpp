/*
 * Zero-fills the field before copying, so a shorter name leaves no old characters and the
 * terminator stays.
 */
#include "gentl/net/NetworkAdapterRecord.h"

#include <algorithm>

namespace zembrak::GenTL {

void NetworkAdapterRecord::SetName(std::array<char, kNameSize>& field, std::string_view text) {
    field.fill(0);
    std::copy_n(text.begin(), std::min(text.size(), kNameSize - 1), field.begin());
}

}  // namespace zembrak::GenTL
