/*
 * Builds, adjusts and removes a private test network by running a helper script, and runs programs
 * inside its hosts with "ip netns exec". The constructor picks a tag that every later script
 * command passes along and from which the namespace names are formed. All of these runs go through
 * RunCapturing, which gathers the output under a time limit. A failed script command becomes an
 * exception carrying that output, except in the destructor, which prints it.
 */
#include "tests/netns/NetNs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace zembrak::testing {
namespace {

// How long a peer program or the helper script may run: far beyond any of their runs (seconds), so that a
// peer that never ends fails its test with what it printed instead of holding it up until the test
// runner's own time-out, which shows nothing.
constexpr int kRunLimitMs = 120'000;

// Runs a program (no shell; argv[0] looked up in PATH) and returns its exit status (-1 when it did not
// exit normally, or was killed after kRunLimitMs), with its standard output and error in `output`.
int RunCapturing(const std::vector<std::string>& argv, std::string& output) {
    int out[2];
    // O_CLOEXEC closes both pipe ends at exec, while the copies that dup2 puts on descriptors 1
    // and 2 do not inherit the flag and stay open in the program.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<char*> raw;
    for (const std::string& a : argv) {
        raw.push_back(const_cast<char*>(a.c_str()));
    }
    raw.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Fixed once for the whole run, so a program that keeps printing is limited just like a silent
    // one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    bool killed = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{out[0], POLLIN, 0};
        const int ready =
            pid < 0 ? 1 : ::poll(&readable, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            output += "\n[" + argv.front() + " killed: still running after " +
                      std::to_string(kRunLimitMs / 1000) + " s]\n";
            break;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        // EOF comes when the last holder of the write end has closed it, which includes processes
        // the program itself started.
        if (n == 0) {
            break;
        }
        if (n > 0) {
            output.append(buffer.data(), static_cast<size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    // A killed run gives -1 even if the program managed to exit normally just before the signal.
    return !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the helper script with `args`, as RunCapturing.
int RunScript(const std::vector<std::string>& args, std::string& output) {
    // bash is given the script as a file to read, so the script needs no execute permission.
    std::vector<std::string> argv{"/bin/bash", NetNs::Script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCapturing(argv, output);
}

}  // namespace

std::string NetNs::Script() {
    return ZBK_NETNS_SCRIPT;
}

NetNs::NetNs(int hosts) {
    std::random_device random;
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "%08x", random());
    // The PID alone would not keep two networks of one process apart, hence the random part. A tag
    // looks like "4242-0badcafe", and its first host is then "zbk-4242-0badcafe-h0".
    tag_ = std::to_string(::getpid()) + '-' + suffix;
    std::string output;
    const int status = RunScript({"up", tag_, std::to_string(hosts)}, output);
    if (status != 0) {
        // A destructor does not run for an object whose constructor throws, so whatever "up" had
        // already made is removed here. The output of "down" is kept apart so that the exception
        // shows why "up" failed.
        std::string ignored;
        RunScript({"down", tag_}, ignored);
        throw std::runtime_error(
            "this test needs private network namespaces and could not create them (run it as root, or with "
            "CAP_SYS_ADMIN and CAP_NET_ADMIN): " +
            output);
    }
    for (int i = 0; i < hosts; ++i) {
        names_.push_back("zbk-" + tag_ + "-h" + std::to_string(i));
    }
}

NetNs::~NetNs() {
    std::string output;
    // Only reported, because an exception leaving a destructor would end the whole test program.
    if (RunScript({"down", tag_}, output) != 0) {
        std::fprintf(stderr, "removing network namespaces %s failed: %s\n", tag_.c_str(), output.c_str());
    }
}

NetNs::RunResult NetNs::Run(int host, const std::vector<std::string>& argv) const {
    // Name throws std::out_of_range for a host that does not exist, before anything is started.
    std::vector<std::string> inside{"ip", "netns", "exec", Name(host)};
    inside.insert(inside.end(), argv.begin(), argv.end());
    RunResult result;
    result.status = RunCapturing(inside, result.output);
    return result;
}

void NetNs::SetMTU(int bytes) const {
    std::string output;
    if (RunScript({"mtu", tag_, std::to_string(bytes)}, output) != 0) {
        throw std::runtime_error("setting the MTU of network " + tag_ + " failed: " + output);
    }
}

void NetNs::SetNicLikeReceive(int host) const {
    std::string output;
    if (RunScript({"nic", tag_, std::to_string(host)}, output) != 0) {
        throw std::runtime_error("making host " + std::to_string(host) + " of network " + tag_ +
                                 " receive like an adapter failed: " + output);
    }
}

uint64_t NetNs::LinkDrops() const {
    std::string output;
    if (RunScript({"drops", tag_}, output) != 0) {
        throw std::runtime_error("reading the drops of network " + tag_ + " failed: " + output);
    }
    // stoull stops at the first character that is not a digit, so a newline after the number does
    // no harm.
    return std::stoull(output);
}

platform::SocketAddress NetNs::Address(int host, uint16_t port) const {
    static_cast<void>(Name(host));  // range check
    return platform::SocketAddress(0xC6120000u + static_cast<uint32_t>(host) + 1u, port);
}

platform::SocketAddress NetNs::SubnetBroadcast(uint16_t port) {
    return platform::SocketAddress(0xC61200FFu, port);
}

platform::SocketAddress NetNs::Blackhole(uint16_t port) {
    return platform::SocketAddress(0xC61200FEu, port);
}

}  // namespace zembrak::testing
