#include "tests/netns/NetNs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <random>
#include <stdexcept>

namespace zembrak::testing {
namespace {

// Runs a program (no shell; argv[0] looked up in PATH) and returns its exit status (-1 when it did not
// exit normally), with its standard output and error in `output`.
int RunCapturing(const std::vector<std::string>& argv, std::string& output) {
    int out[2];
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
    std::array<char, 4096> buffer{};
    for (ssize_t n; (n = ::read(out[0], buffer.data(), buffer.size())) != 0;) {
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the helper script with `args`, as RunCapturing.
int RunScript(const std::vector<std::string>& args, std::string& output) {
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
    tag_ = std::to_string(::getpid()) + '-' + suffix;
    std::string output;
    const int status = RunScript({"up", tag_, std::to_string(hosts)}, output);
    if (status != 0) {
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
    if (RunScript({"down", tag_}, output) != 0) {
        std::fprintf(stderr, "removing network namespaces %s failed: %s\n", tag_.c_str(), output.c_str());
    }
}

NetNs::RunResult NetNs::Run(int host, const std::vector<std::string>& argv) const {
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
