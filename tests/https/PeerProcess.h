#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrak::testing {

// A simulated peer under sim/ run as a child process (see sim/common_py/simpeer.py): it announces its
// port with "READY <port>", then answers one control command per line on its standard input. Stopped
// and reaped when the object goes away.
class PeerProcess {
public:
    PeerProcess() = default;
    // Starts the program and waits (up to 20 s) for its READY line; throws std::runtime_error otherwise.
    explicit PeerProcess(const std::vector<std::string>& argv);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;

    uint16_t Port() const { return port_; }
    bool Running() const { return pid_ > 0; }

    // One command; its first answer line. Throws when the peer does not answer within 20 s.
    std::string Command(const std::string& line);
    // One log entry: its fields, hex words decoded.
    using Entry = std::vector<std::string>;
    std::vector<Entry> Log();
    void ClearLog();
    // TLS handshakes the peer completed and refused so far.
    int Handshakes();
    int HandshakeFailures();

    // Ends the peer ("quit", then signals) and reaps it.
    void Stop();

    static std::string HexWord(const std::string& bytes);
    static std::string UnhexWord(const std::string& word);

private:
    std::string ReadLine(std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string pending_;
    uint16_t port_ = 0;
};

}  // namespace zembrak::testing
