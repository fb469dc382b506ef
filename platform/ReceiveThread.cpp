/*
 * Runs one background thread that receives on a socket and passes what arrives to a handler. Start
 * fills the members before the thread exists and Stop clears them after the join, so Run can use
 * them without a lock; only the atomic flags and the drop counter are shared while it runs.
 */
#include "platform/ReceiveThread.h"

#include <sys/socket.h>

#include <cerrno>

namespace zembrak::platform {

ReceiveThread::~ReceiveThread() {
    Stop();
}

std::error_code ReceiveThread::Start(Socket socket, size_t bufferSize, Handler handler) {
    Stop();
    if (!socket.IsOpen()) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    const int type = socket.Type();
    if (type != SOCK_DGRAM && type != SOCK_STREAM) {
        return std::make_error_code(std::errc::not_a_socket);
    }
    datagram_ = type == SOCK_DGRAM;
    std::error_code ignored;
    // Datagrams have no fixed peer: each receive fills in its own sender.
    peer_ = datagram_ ? SocketAddress() : socket.PeerAddress(ignored);
    socket_ = std::move(socket);
    handler_ = std::move(handler);
    buffer_.assign(bufferSize, 0);
    dropped_ = 0;
    stopRequested_ = false;
    // Set before the thread starts; set afterwards, it could overwrite the false of a Run that
    // ended at once.
    running_ = true;
    try {
        // A lambda keeps the thread-state instantiation local: with the member pointer it would be a weak
        // symbol of the shared library's export table.
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        running_ = false;
        socket_.Close();
        return e.code();
    }
    return {};
}

void ReceiveThread::Stop() {
    if (!thread_.joinable()) {
        socket_.Close();
        return;
    }
    stopRequested_ = true;
    socket_.Shutdown();
    // A thread cannot join itself: join() would throw. The thread stays joinable for the later
    // Stop().
    if (thread_.get_id() == std::this_thread::get_id()) {
        return;
    }
    thread_.join();
    socket_.Close();
    running_ = false;
    handler_ = nullptr;
}

void ReceiveThread::Run() {
    const std::span<uint8_t> buffer(buffer_);
    SocketAddress from = peer_;
    while (!stopRequested_.load()) {
        const IOResult r = datagram_ ? socket_.ReceiveFrom(buffer, from, Socket::kWaitForever)
                                     : socket_.Receive(buffer, Socket::kWaitForever);
        // Checked again because Shutdown also ends the receive; whatever it returned is then not
        // handed on.
        if (stopRequested_.load()) {
            break;
        }
        if (r.status == IOStatus::Ok) {
            if (r.bytes > 0) {
                handler_(buffer.first(r.bytes), from);
            }
        } else if (r.status == IOStatus::Dropped) {
            ++dropped_;
        } else if (r.status == IOStatus::Closed || !datagram_) {
            // No later receive on such a descriptor can succeed, so going on would spin.
            break;
        } else if (r.error == std::errc::bad_file_descriptor || r.error == std::errc::not_a_socket) {
            break;
        }
    }
    running_ = false;
}

}  // namespace zembrak::platform
