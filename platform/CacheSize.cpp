#include "platform/CacheSize.h"

#include <unistd.h>

#include <initializer_list>

namespace zembrak::platform {

uint64_t CacheSize::LastLevel() {
    for (const int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
        const long bytes = sysconf(name);
        if (bytes > 0) {
            return static_cast<uint64_t>(bytes);
        }
    }
    return uint64_t{8} << 20;
}

}  // namespace zembrak::platform
