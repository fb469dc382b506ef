// Prints the usable adapters as JSON, one object per adapter, for the namespace test. With
// --interfaces it prints instead the IDs of the transport layer's interface list, built from two test
// families: one at the first family position and one at the last.
#include <arpa/inet.h>

#include <cstdio>
#include <string_view>

#include "gentl/net/AdapterEnumeration.h"
#include "gentl/core/InterfaceFactory.h"
#include "gentl/core/ModuleTypeTag.h"
#include "gentl/core/TransportLayer.h"
#include "tests/gentl_net/TestFamilyInterface.h"

namespace {

void PrintIP(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof(text));
    std::printf("\"%s\"", text);
}

}  // namespace

int PrintInterfaceList() {
    using namespace zembrak::GenTL;
    InterfaceFactory factory;
    // Registered last-first: the list order must come from the positions.
    factory.Register(
        test::TestFamilyInterface::Family("TSZ", TAG_INTERFACE + 3, InterfaceFamily::kPositionZBK, true));
    factory.Register(
        test::TestFamilyInterface::Family("TST", TAG_INTERFACE + 3, InterfaceFamily::kPositionGEV, true));
    TransportLayer tl(factory, EnumerateNetworkAdapters);
    bool changed = false;
    if (tl.UpdateInterfaceList(&changed) != 0 || !changed) {
        return 1;
    }
    std::printf("[");
    for (uint32_t i = 0; i < tl.GetNumInterfaces(); ++i) {
        char id[1024] = {};
        uint64_t size = sizeof id;
        if (tl.GetInterfaceID(i, id, &size) != 0) {
            return 1;
        }
        std::printf("%s\"%s\"", i ? ", " : "", id);
    }
    std::printf("]\n");
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--interfaces") {
        return PrintInterfaceList();
    }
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
            PrintIP(a.addresses[k].address);
            std::printf(", ");
            PrintIP(a.addresses[k].mask);
            std::printf("]");
        }
        std::printf("], \"gateways\": [");
        for (std::size_t k = 0; k < a.gateways.size(); ++k) {
            if (k) {
                std::printf(", ");
            }
            PrintIP(a.gateways[k]);
        }
        std::printf("]}");
    }
    std::printf("]\n");
    return 0;
}
