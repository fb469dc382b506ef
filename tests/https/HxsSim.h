#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/https/PeerProcess.h"

namespace zembrak::testing {

// The simulated HXS camera (sim/hxs/hxs_sim.py) on 127.0.0.1, serving one certificate of the test PKI.
class HxsSim {
public:
    struct Options {
        // Base name of the served certificate and key in the test PKI ("camera", "wrong-ip", ...).
        std::string certificate = "camera";
        std::string user = "admin";
        std::string password = "secret";
        // Highest TLS version offered ("1.1", ...); empty: the default.
        std::string maxTls;
        // 0: any free port.
        uint16_t port = 0;
    };

    // One logged HTTP request.
    struct Request {
        std::string method;
        std::string target;
        std::string version;
        std::string headers;
        std::string body;
    };

    HxsSim() : HxsSim(Options{}) {}
    explicit HxsSim(Options options);

    uint16_t Port() const { return peer_.Port(); }
    PeerProcess& Peer() { return peer_; }
    std::vector<Request> Requests();

    void SetMemory(uint64_t address, const std::string& bytes);
    std::string Memory(uint64_t address, size_t size);
    int Logins();
    // Ends the camera process and starts it again on the same port: sessions and connections are gone.
    void Restart();

    static std::vector<std::string> Command(const Options& options);

private:
    Options options_;
    PeerProcess peer_;
};

}  // namespace zembrak::testing
