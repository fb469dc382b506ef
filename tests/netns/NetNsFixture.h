#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>

#include "tests/netns/NetNs.h"

namespace zembrak::testing {

// The base of every test that runs in a private network (see NetNs). The network belongs to the test:
// it is removed when the test ends, passed or failed, after everything the derived fixture holds (which
// may live in it) is gone; should the process die, the next network built removes it (its names carry
// the PID). `Base` is ::testing::Test or a ::testing::TestWithParam<T>.
template <class Base = ::testing::Test>
class NetNsFixture : public Base {
protected:
    // Builds the network of `hosts` hosts. When the namespaces cannot be made the test fails fatally,
    // saying why, and net_ stays empty: call it under ASSERT_NO_FATAL_FAILURE.
    void BuildNetwork(int hosts) {
        try {
            net_ = std::make_unique<NetNs>(hosts);
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
    }

    std::unique_ptr<NetNs> net_;
};

}  // namespace zembrak::testing
