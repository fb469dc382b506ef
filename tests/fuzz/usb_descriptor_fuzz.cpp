// A ZU3 camera's configuration descriptor block as the device returns it: the walk into alternate
// settings and endpoints, and each endpoint's descriptor with its SuperSpeed companion. Whatever the
// lengths claim, every view stays inside the block, the counts keep their bounds and the walk ends.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gentl/zu3/CCyUSBEndPoint.h"
#include "gentl/zu3/USBAltInterface.h"
#include "gentl/zu3/USBConfiguration.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckAlternate(const USBAltInterface& alt, std::size_t blockSize) {
    Check(alt.Consumed() <= blockSize);
    Check(alt.EndPoints().size() <= USBAltInterface::kMaxEndpoints);
    for (const auto& endpoint : alt.EndPoints()) {
        Check(endpoint != nullptr);
        // The lookup by address finds an endpoint of that address (the first one, if repeated).
        const CCyUSBEndPoint* found = alt.EndPoint(endpoint->Address());
        Check(found != nullptr && found->Address() == endpoint->Address());
        Check(endpoint->PacketsPerInterval() >= 1 && endpoint->PacketsPerInterval() <= 4);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> block(data, size);

    const USBConfiguration configuration(nullptr, block);
    Check(configuration.AltInterfaces().size() <= USBConfiguration::kMaxAltSettings);
    for (const auto& alt : configuration.AltInterfaces()) {
        Check(alt != nullptr);
        CheckAlternate(*alt, size);
        Check(alt->AltSettingCount() >= 1);
    }

    // The same bytes taken as an interface descriptor and as an endpoint descriptor with its companion.
    const USBAltInterface alt(nullptr, block);
    CheckAlternate(alt, size);
    const std::size_t split = size < 7 ? size : 7;
    const CCyUSBEndPoint endpoint(nullptr, block.first(split), block.subspan(split));
    if (size < 7) {
        Check(endpoint.Address() == 0 && endpoint.MaxPacketSize() == 0);
    }
    return 0;
}
