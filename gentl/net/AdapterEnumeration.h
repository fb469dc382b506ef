#pragma once

#include <vector>

#include "gentl/net/NetworkAdapterRecord.h"
#include "platform/NetworkAdapters.h"

namespace zembrak::GenTL {

// The usable host adapters in the system's order: up, not loopback, not a bridge or bond port
// (those share their master's MAC). Adapters without an IPv4 address are listed too.
std::vector<NetworkAdapterRecord> EnumerateNetworkAdapters();

// The same selection over facts gathered elsewhere; the seam the tests feed.
std::vector<NetworkAdapterRecord> BuildAdapterRecords(const std::vector<platform::InterfaceFacts>& interfaces,
                                                      const std::vector<platform::RouteEntry>& routes);

}  // namespace zembrak::GenTL
