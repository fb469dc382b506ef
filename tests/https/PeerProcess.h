#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zembrak::testing {

// A simulated peer under sim/ run as a child process (see sim/common_py/simpeer.py): it announces its
// port with "READY <port>", then answers one control command per line on its standard input. Stopped
// and reaped when the object goes away. A peer that is gone (it never got ready, crashed or was killed)
// makes the calls that talk to it throw std::runtime_error, never kills the test with SIGPIPE.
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
    // The peer's process (a test may signal it); -1 once stopped.
    pid_t PID() const { return pid_; }

    // One command; its first answer line. Throws when the peer does not answer within 20 s.
    std::string Command(const std::string& line);
    // One log entry: its fields, hex words decoded.
    using Entry = std::vector<std::string>;
    std::vector<Entry> Log();
    void ClearLog();
    // TLS handshakes the peer completed and refused so far.
    int Handshakes();
    int HandshakeFailures();

    // Ends the peer ("quit", then SIGKILL after 3 s) and reaps it; the peer's exit status, as waitpid
    // gives it (-1 when there was no peer to reap).
    int Stop();

    static std::string HexWord(const std::string& bytes);
    static std::string UnhexWord(const std::string& word);

private:
    std::string ReadLine(std::chrono::milliseconds timeout);
    // Writes all of `text` to the peer's standard input; false when the peer is gone (its end of the
    // pipe closed), without the SIGPIPE that such a write raises.
    bool Send(const std::string& text);

    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    std::string pending_;
    uint16_t port_ = 0;
};

}  // namespace zembrak::testing
