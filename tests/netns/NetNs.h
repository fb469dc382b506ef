#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/SocketAddress.h"
#include "tests/netns/ChildProcess.h"
#include "tests/netns/ScopedNetNs.h"

namespace zembrak::testing {

// A private network of `hosts` network namespaces joined by one bridge (built by tests/netns/netns.sh),
// removed again when the object goes away. Host i has the interface "veth0" with 198.18.0.<i+1>/24.
//
// Code runs "in" a host in one of two ways:
//  - In(host, fn) switches the calling thread into the host's namespace for the duration of fn. A socket
//    belongs to the namespace it was created in for its whole life, so sockets made inside fn keep working
//    in that namespace after fn returns, from any thread. This keeps the test in one process, where
//    GoogleTest assertions and shared state just work; threads started inside fn inherit the namespace.
//  - Spawn(host, argv) starts a separate program (simulator, reference tool) inside the namespace;
//    Run(host, argv) runs one to its end and hands back its output.
//
// Creating namespaces needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN). When that is not possible the
// constructor throws std::runtime_error saying so; a test must fail then, never skip.
class NetNs {
public:
    static constexpr const char* kInterface = "veth0";
    static constexpr uint32_t kMask = 0xFFFFFF00;

    explicit NetNs(int hosts);
    ~NetNs();
    NetNs(const NetNs&) = delete;
    NetNs& operator=(const NetNs&) = delete;

    int Hosts() const { return static_cast<int>(names_.size()); }
    const std::string& Name(int host) const { return names_.at(static_cast<size_t>(host)); }
    const std::string& Tag() const { return tag_; }
    platform::SocketAddress Address(int host, uint16_t port = 0) const;
    static platform::SocketAddress SubnetBroadcast(uint16_t port);
    // An address on the subnet that swallows every packet: a TCP connect to it hangs until its time-out.
    static platform::SocketAddress Blackhole(uint16_t port);

    template <typename Fn>
    decltype(auto) In(int host, Fn&& fn) const {
        ScopedNetNs inside(Name(host));
        return std::forward<Fn>(fn)();
    }
    ChildProcess Spawn(int host, const std::vector<std::string>& argv) const {
        return ChildProcess::Start(argv, Name(host));
    }

    struct RunResult {
        int status = -1;     // the exit status; -1 when the program did not exit normally
        std::string output;  // what it wrote to standard output and standard error
    };
    // Runs a program (a tool such as ip or arv-tool, no shell) inside the host to its end.
    RunResult Run(int host, const std::vector<std::string>& argv) const;

    // Sets the MTU of every link of the network (jumbo frames); throws std::runtime_error on failure.
    void SetMTU(int bytes) const;
    // Host `host` receives like a real adapter that coalesces (GRO, threaded NAPI): see netns.sh nic.
    void SetNicLikeReceive(int host) const;
    // The packets every link of the network has dropped so far, received and sent (netns.sh drops);
    // throws std::runtime_error when they cannot be read.
    uint64_t LinkDrops() const;

    // The helper script; exposed so tests can run its other commands.
    static std::string Script();

private:
    std::string tag_;
    std::vector<std::string> names_;
};

}  // namespace zembrak::testing
