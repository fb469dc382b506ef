// Feeds arbitrary bytes, as an HXS camera's answer body, to the JSON scanners and the Base64 decoder the
// HXS client and port use, and checks the writer's escaping against the scanner.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "gentl/https/Base64.h"
#include "gentl/https/JSONText.h"

using namespace zembrak::GenTL;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"value", "public_key", "type"}) {
        if (const auto text = JSONFindString(key, body)) {
            if (const auto bytes = Base64DecodeChecked(*text)) {
                // Three bytes per four characters at most.
                if (bytes->size() > text->size() / 4 * 3 + 3) {
                    __builtin_trap();
                }
            }
        }
        (void)JSONFindValue(key, body);
    }
    // Whatever a member's text holds, the writer escapes it so that the scanner reads back exactly it,
    // and no other member appears.
    const std::string text(body);
    const std::string json = JSONFromStringMap({{"a", text}, {"userId", "u"}});
    const auto back = JSONFindString("a", json);
    if (!back || *back != text || JSONGetString("userId", json) != "u") {
        __builtin_trap();
    }
    return 0;
}
