#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "gentl/https/CameraTLS.h"
#include "platform/Socket.h"
#include "platform/WakeEvent.h"

namespace zembrak::GenTL {

// One TLS client connection to a camera over a platform socket, under the camera TLS rules (CameraTLS),
// without SNI (the camera is addressed by its IP). OpenSSL reads and writes through a BIO over the
// platform socket, whose sends never raise SIGPIPE: a write to a closed connection is an error. Every
// wait also watches a wake event, so Wake() ends a pending connect, handshake, read or write at once.
class TLSConnection {
public:
    enum class Status { Ok, Timeout, Closed, Woken, Error };
    struct Outcome {
        Status status = Status::Error;
        size_t bytes = 0;
    };

    TLSConnection();
    ~TLSConnection();
    TLSConnection(const TLSConnection&) = delete;
    TLSConnection& operator=(const TLSConnection&) = delete;

    // Connects to peer.address:port and completes the handshake. False with the failure's text
    // ("SSL_CTX_new failed", "Connect failed or timed out", "SSL_connect failed", ...), closed.
    bool Open(const CameraTLS::Peer& peer, uint16_t port, std::chrono::milliseconds connectTimeout,
              std::chrono::milliseconds handshakeTimeout, std::string& error);
    bool IsOpen() const { return ssl_ != nullptr || context_ != nullptr || socket_.IsOpen(); }
    void Close();

    // One read of whatever has arrived (at most the buffer), waiting up to `timeout` for the first byte.
    Outcome Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout);
    // All bytes, or a failure; `timeout` counts for the whole write.
    Outcome Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout);

    // Thread-safe: ends the present and every later wait until ClearWake().
    void Wake() { wake_.Signal(); }
    void ClearWake() { wake_.Clear(); }
    bool WakeRequested() const { return wake_.Signalled(); }

private:
    struct SSLDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    template <class Op>
    Outcome Drive(Op op, std::chrono::milliseconds timeout);

    platform::Socket socket_;
    CameraTLS::SSLCtxPtr context_;
    std::unique_ptr<SSL, SSLDeleter> ssl_;
    platform::WakeEvent wake_;
};

}  // namespace zembrak::GenTL
