/*
 * Runs a TLS client connection over a platform socket, with time limits and a wake event that can
 * interrupt it. OpenSSL reaches the socket through a custom BIO whose reads and writes do not
 * wait; they report that they would block. Drive then does the waiting for handshake, read and
 * write alike, and repeats the operation once the socket is ready. Open must succeed before Read
 * or Write, which otherwise return an error, and any failure in Open closes what was set up so
 * far.
 */
#include "gentl/https/TLSConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <poll.h>

#include <climits>
#include <mutex>

#include "platform/Clock.h"

namespace zembrak::GenTL {
namespace {

using platform::IOStatus;
using platform::Socket;

Socket* SocketOf(BIO* bio) {
    return static_cast<Socket*>(BIO_get_data(bio));
}

int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const auto sent =
        SocketOf(bio)->Send(std::span(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(length)));
    if (sent.Ok()) {
        return static_cast<int>(sent.bytes);
    }
    if (sent.status == IOStatus::Timeout) {
        // The retry flag makes SSL_get_error answer WANT_WRITE, so Drive waits and tries again.
        // Without it the same -1 would count as a broken connection.
        BIO_set_retry_write(bio);
    }
    return -1;
}

int BioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const auto got =
        SocketOf(bio)->Receive(std::span(reinterpret_cast<uint8_t*>(data), static_cast<size_t>(length)),
                               std::chrono::milliseconds(0));
    if (got.Ok()) {
        return static_cast<int>(got.bytes);
    }
    if (got.status == IOStatus::Timeout) {
        BIO_set_retry_read(bio);
        return -1;
    }
    // An orderly end of the stream is 0 without a retry flag; other failures are -1.
    return got.status == IOStatus::Closed ? 0 : -1;
}

long BioControl(BIO*, int command, long, void*) {
    // The handshake flushes its BIO and fails if that is not confirmed. Nothing is buffered here,
    // so success can be reported at once; other commands are answered with 0.
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The BIO method over a platform socket, made once per process.
BIO_METHOD* SocketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "camera socket");
        BIO_meth_set_write(m, BioWrite);
        BIO_meth_set_read(m, BioRead);
        BIO_meth_set_ctrl(m, BioControl);
        BIO_meth_set_create(m, BioCreate);
        return m;
    }();
    return method;
}

}  // namespace

TLSConnection::TLSConnection() = default;

TLSConnection::~TLSConnection() {
    Close();
}

void TLSConnection::Close() {
    if (ssl_) {
        // A close_notify if the socket takes it at once; a dead peer never holds the close up.
        (void)SSL_shutdown(ssl_.get());
        // SSL_get_error also looks at the thread's error queue, so an entry left here could spoil
        // the result of a later operation on the same thread.
        ERR_clear_error();
    }
    // Freed before the socket is closed, since the BIO owned by the SSL object points to socket_.
    ssl_.reset();
    context_.reset();
    if (socket_.IsOpen()) {
        socket_.Shutdown();
        socket_.Close();
    }
}

template <class Op>
TLSConnection::Outcome TLSConnection::Drive(Op op, std::chrono::milliseconds timeout) {
    const platform::Deadline deadline(timeout);
    for (;;) {
        // Checked before the operation, so a pending wake wins even when data is ready.
        if (wake_.Signalled()) {
            return {Status::Woken, 0};
        }
        const int result = op();
        if (result > 0) {
            return {Status::Ok, static_cast<size_t>(result)};
        }
        const int error = SSL_get_error(ssl_.get(), result);
        ERR_clear_error();
        short events = 0;
        // The awaited direction comes from OpenSSL, not from the caller: a read may have to send
        // and a write may have to receive, for instance during the handshake.
        if (error == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && result == 0)) {
            return {Status::Closed, 0};
        } else {
            return {Status::Error, 0};
        }
        // The deadline covers all rounds together, so each wait gets only the time that is left.
        switch (wake_.WaitFor(socket_.Fd(), events, deadline.Remaining())) {
            case platform::WakeEvent::Wait::Ready:
                break;
            case platform::WakeEvent::Wait::Woken:
                return {Status::Woken, 0};
            case platform::WakeEvent::Wait::Timeout:
                return {Status::Timeout, 0};
            case platform::WakeEvent::Wait::Error:
                return {Status::Error, 0};
        }
    }
}

bool TLSConnection::Open(const CameraTLS::Peer& peer, uint16_t port, std::chrono::milliseconds connectTimeout,
                         std::chrono::milliseconds handshakeTimeout, std::string& error) {
    // Lets the same object be opened again after use.
    Close();
    context_ = CameraTLS::NewClientContext(peer, error);
    if (!context_) {
        return false;
    }
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_) {
        error = "SSL_new failed";
        Close();
        return false;
    }
    std::error_code ec;
    socket_ = Socket::TCP(ec);
    if (!socket_.IsOpen()) {
        error = "Socket creation failed";
        Close();
        return false;
    }
    const auto remote = platform::SocketAddress::Parse(peer.address, port);
    if (!remote) {
        error = "Connect failed with error: " + std::make_error_code(std::errc::invalid_argument).message();
        Close();
        return false;
    }
    ec = wake_.Connect(socket_, *remote, connectTimeout);
    if (ec) {
        // A connect interrupted by the wake event shares its text with a timeout.
        error = ec == std::errc::timed_out || ec == std::errc::operation_canceled
                    ? std::string("Connect failed or timed out")
                    : "Connect failed with error: " + ec.message();
        Close();
        return false;
    }
    BIO* bio = BIO_new(SocketMethod());
    if (bio == nullptr) {
        error = "SSL_new failed";
        Close();
        return false;
    }
    // The BIO keeps the address of the member, so this object must stay in place while it is open.
    BIO_set_data(bio, &socket_);
    // Passing one BIO for both directions hands over a single reference; from here on the SSL
    // object frees it.
    SSL_set_bio(ssl_.get(), bio, bio);
    // No SNI: the camera is reached by its address, and RFC 6066 forbids an IP literal as a server name.
    if (Drive([this] { return SSL_connect(ssl_.get()); }, handshakeTimeout).status != Status::Ok) {
        error = "SSL_connect failed";
        Close();
        return false;
    }
    return true;
}

TLSConnection::Outcome TLSConnection::Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) {
    if (!ssl_) {
        return {Status::Error, 0};
    }
    // SSL_read takes an int, so larger buffers are filled only up to INT_MAX bytes per call.
    const int length = static_cast<int>(std::min<size_t>(buffer.size(), INT_MAX));
    return Drive([&] { return SSL_read(ssl_.get(), buffer.data(), length); }, timeout);
}

TLSConnection::Outcome TLSConnection::Write(std::span<const uint8_t> data,
                                            std::chrono::milliseconds timeout) {
    if (!ssl_) {
        return {Status::Error, 0};
    }
    const platform::Deadline deadline(timeout);
    size_t done = 0;
    while (done < data.size()) {
        const int length = static_cast<int>(std::min<size_t>(data.size() - done, INT_MAX));
        // OpenSSL expects an interrupted write to be repeated with the same data and length; done
        // and length do not change while Drive repeats it.
        const Outcome step =
            Drive([&] { return SSL_write(ssl_.get(), data.data() + done, length); }, deadline.Remaining());
        if (step.status != Status::Ok) {
            // The count tells the caller how much earlier rounds had completed before this one
            // failed.
            return {step.status, done};
        }
        done += step.bytes;
    }
    return {Status::Ok, done};
}

}  // namespace zembrak::GenTL
