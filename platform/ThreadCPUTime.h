#pragma once

#include <chrono>

namespace zembrak::platform {

// The processor time the calling thread has used: it stands still while the thread waits, sleeps or is
// descheduled. Only differences taken on the same thread are meaningful.
class ThreadCPUTime {
public:
    static std::chrono::nanoseconds Now();
};

}  // namespace zembrak::platform
