#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/https/PeerProcess.h"

namespace zembrak::testing {

// A simulated HTTPS camera on 127.0.0.1, serving one certificate of the test PKI: the HXS camera
// (sim/hxs/hxs_sim.py) or the JWD camera (sim/jwd/jwd_sim.py).
class HTTPSSim {
public:
    enum class Family { HXS, JWD };

    struct Options {
        Family family = Family::HXS;
        // Base name of the served certificate and key in the test PKI ("camera", "wrong-ip", ...).
        std::string certificate = "camera";
        std::string user = "admin";
        std::string password = "secret";
        // Highest TLS version offered ("1.1", ...); empty: the default.
        std::string maxTLS;
        // 0: any free port.
        uint16_t port = 0;
        // Further arguments of the simulator (e.g. "--model", "JW-200" for the JWD camera).
        std::vector<std::string> extra;
    };

    // One logged HTTP request.
    struct Request {
        std::string method;
        std::string target;
        std::string version;
        std::string headers;
        std::string body;
    };

    HTTPSSim() : HTTPSSim(Options{}) {}
    explicit HTTPSSim(Options options);

    uint16_t Port() const { return peer_.Port(); }
    PeerProcess& Peer() { return peer_; }
    std::vector<Request> Requests();

    void SetMemory(uint64_t address, const std::string& bytes);
    std::string Memory(uint64_t address, size_t size);
    // Successful logins so far (HXS).
    int Logins();
    // Ends the camera process and starts it again on the same port: sessions and connections are gone.
    void Restart();

    static std::vector<std::string> Command(const Options& options);

    // A simulated HXS or JWD camera as a camera on a network: run in the namespace `netns`, it answers
    // discovery on NetNs::kInterface and serves HTTPS on 443 and the ZBKSP/1.0 stream on 4902.
    struct NetworkOptions {
        Family family = Family::HXS;
        std::string netns;
        std::string address;
        std::string mac;
        std::string serial;
        std::string model;
        // The folder of a test PKI made for the camera's address, ending in "/".
        std::string pki;
        std::string user;
        std::string password;
        // Further arguments (frames, payload, identity texts, ...).
        std::vector<std::string> extra;
    };
    static std::vector<std::string> NetworkCommand(const NetworkOptions& options);

private:
    Options options_;
    PeerProcess peer_;
};

}  // namespace zembrak::testing
