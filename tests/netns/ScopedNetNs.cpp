/*
 * The constructor saves a descriptor of the calling thread's current network namespace, then
 * enters the named one, and the destructor uses that descriptor to go back. Since setns moves only
 * the thread that calls it, the object must be destroyed on the thread that created it.
 */
#include "tests/netns/ScopedNetNs.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zembrak::testing {

ScopedNetNs::ScopedNetNs(const std::string& name) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original_ < 0) {
        throw std::runtime_error(std::string("cannot open this thread's network namespace: ") +
                                 std::strerror(errno));
    }
    const int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const int openErrno = errno;
    if (target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
        // The failing call's code is taken before close can change errno. No destructor runs after
        // a throwing constructor, so both descriptors are closed here.
        const int err = target < 0 ? openErrno : errno;
        if (target >= 0) {
            ::close(target);
        }
        ::close(original_);
        throw std::runtime_error("cannot enter network namespace " + name + ": " + std::strerror(err));
    }
    ::close(target);
}

ScopedNetNs::~ScopedNetNs() {
    if (::setns(original_, CLONE_NEWNET) != 0) {
        // Carrying on in the wrong namespace would let later tests touch the wrong network.
        std::fprintf(stderr, "cannot return to the original network namespace: %s\n", std::strerror(errno));
        std::abort();
    }
    ::close(original_);
}

}  // namespace zembrak::testing
