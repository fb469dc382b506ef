#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zembrak::testing {

// A program started by a test (a simulated camera, a reference tool), optionally inside a network
// namespace. It is stopped and reaped when the object goes away, so a failing test leaves no process.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is looked up in PATH. `netns` names a namespace under /run/netns (empty: stay here).
    // Throws std::runtime_error when the process cannot be started.
    static ChildProcess Start(const std::vector<std::string>& argv, const std::string& netns = {});

    bool Running() const { return pid_ > 0; }
    pid_t PID() const { return pid_; }
    // The wait status (as from waitpid) once the process has ended within `timeout`; nullopt otherwise.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended after `grace`; returns the wait status (-1 if none ran).
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

}  // namespace zembrak::testing
