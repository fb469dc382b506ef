// Prints the usable adapters as JSON, one object per adapter, for the namespace test.
#include <arpa/inet.h>

#include <cstdio>

#include "gentl/impl/AdapterEnumeration.h"

namespace {

void PrintIp(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof(text));
    std::printf("\"%s\"", text);
}

}  // namespace

int main() {
    const auto adapters = zembrak::GenTL::EnumerateNetworkAdapters();
    std::printf("[");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const auto& a = adapters[i];
        std::printf(
            "%s{\"name\": \"%s\", \"mtu\": %u, \"up\": %s, \"mac\": \"%02x:%02x:%02x:%02x:%02x:%02x\", "
            "\"addresses\": [",
            i ? ", " : "", a.adapterName.data(), a.mtu, a.up ? "true" : "false", a.mac[0], a.mac[1], a.mac[2],
            a.mac[3], a.mac[4], a.mac[5]);
        for (std::size_t k = 0; k < a.addresses.size(); ++k) {
            std::printf("%s[", k ? ", " : "");
            PrintIp(a.addresses[k].address);
            std::printf(", ");
            PrintIp(a.addresses[k].mask);
            std::printf("]");
        }
        std::printf("], \"gateways\": [");
        for (std::size_t k = 0; k < a.gateways.size(); ++k) {
            if (k) {
                std::printf(", ");
            }
            PrintIp(a.gateways[k]);
        }
        std::printf("]}");
    }
    std::printf("]\n");
    return 0;
}
