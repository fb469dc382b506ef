// Feeds arbitrary bytes to what the JWD client reads from a camera: the header block of a challenge
// (line selection and Digest parameter parsing) and the JSON-like reply with its hexadecimal value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gentl/https/DigestHTTPClient.h"
#include "gentl/https/HexText.h"
#include "gentl/https/JSONText.h"

using namespace zembrak::GenTL;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    DigestAuthState state;
    const std::string_view line = DigestHTTPClient::ChallengeLine(text);
    if (!line.empty() && DigestHTTPClient::ParseChallenge(line, state) == DigestHTTPClient::kSuccess) {
        // An accepted challenge can never break the Authorization header it goes into.
        DigestHTTPClient client;
        client.ComputeResponse(state, "admin", "secret");
        const std::string header = DigestHTTPClient::AuthorizationValue(state, "admin");
        if (header.find_first_of("\r\n") != std::string::npos) {
            __builtin_trap();
        }
        for (const std::string* field :
             {&state.realm, &state.nonce, &state.opaque, &state.qop, &state.algorithm}) {
            if (field->find_first_of("\"\\\r\n") != std::string::npos) {
                __builtin_trap();
            }
        }
    }

    if (JSONValueByKey("type", text) == "OK") {
        std::array<uint8_t, 32> bytes{};
        (void)HexToBytes(JSONValueByKey("value", text), bytes);
    }
    std::array<uint8_t, 4> word{};
    (void)HexToBytes(text, word);
    return 0;
}
