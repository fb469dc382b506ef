/*
 * Collects the datagrams one thread receives so that another can wait for a given number and then
 * inspect copies of them. Adding and reading go through one lock, and each addition wakes the
 * waiting threads to count again.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SocketAddress.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessResources.h"

namespace zembrak::test {

using zembrak::testing::ThreadCount;

// Datagrams handed over by a receive thread, for the test thread to wait on.
class DatagramLog {
public:
    void Add(std::vector<uint8_t> data, const platform::SocketAddress& from) {
        {
            const std::lock_guard guard(lock_);
            datagrams_.push_back(std::move(data));
            senders_.push_back(from);
        }
        changed_.notify_all();
    }
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock guard(lock_);
        // The count is tested before sleeping, so datagrams that came earlier are included; false
        // means the limit passed first.
        return changed_.wait_for(guard, limit, [&] { return datagrams_.size() >= count; });
    }
    std::vector<std::vector<uint8_t>> Datagrams() {
        const std::lock_guard guard(lock_);
        return datagrams_;
    }
    std::vector<platform::SocketAddress> Senders() {
        const std::lock_guard guard(lock_);
        return senders_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<uint8_t>> datagrams_;
    // Entry i is the sender of datagrams_[i]; both must be appended under one lock.
    std::vector<platform::SocketAddress> senders_;
};

}  // namespace zembrak::test
