/*
 * Plays the camera's side of a firmware upload over TCP: one accept thread takes a connection,
 * logs its greeting, then reads fixed-size messages and handles them in turn. Listen and Unlisten
 * open and close the port, also when SetFaults switches refusal at run time. listenLock_ covers
 * the listener and its thread, clientLock_ the pointer to the served connection, lock_ the faults
 * and logs. The accept thread never takes listenLock_, so Unlisten can hold it while joining.
 */
#include "sim/gev/GEVSimFirmware.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "ZembrakCameraAPI/internal/FirmwareMessage.h"
#include "platform/ByteOrder.h"
#include "sim/gev/GEVSimCamera.h"

namespace zembrak::sim {
namespace {

using platform::Socket;
using platform::SocketAddress;

std::vector<uint8_t> Encoded(const FirmwareMessage& message) {
    const auto bytes = message.Build();
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> TextReply(uint32_t code, const std::string& text) {
    return Encoded(FirmwareMessage::WithText(code, text, static_cast<uint32_t>(text.size() + 1)));
}

}  // namespace

GEVSimFirmware::GEVSimFirmware(Options options) : options_(std::move(options)) {}

// The accept thread uses this object's members, so it has to be joined before they are destroyed.
GEVSimFirmware::~GEVSimFirmware() {
    Stop();
}

void GEVSimFirmware::Start(GEVSimCamera& camera) {
    address_ = camera.CurrentAddress();
    // Set before the faults are read: a SetFaults that clears refuse at the same moment is either
    // seen below or sees started_ and listens itself. If both do, the second Listen finds the
    // thread and returns.
    started_ = true;
    bool refuse = false;
    {
        const std::lock_guard guard(lock_);
        refuse = faults_.refuse;
    }
    if (!refuse) {
        Listen();
    }
}

void GEVSimFirmware::Stop() {
    started_ = false;
    Unlisten();
}

void GEVSimFirmware::Listen() {
    const std::lock_guard guard(listenLock_);
    if (acceptThread_.joinable()) {
        return;
    }
    std::error_code ec;
    listener_ = Socket::TCP(ec);
    if (ec) {
        return;
    }
    (void)listener_.SetReuseAddress(true);
    // Both calls yield an error code, so true means failure, and Listen runs only after a
    // successful Bind. The caller is not told of a failure.
    if (listener_.Bind(SocketAddress(address_, options_.port)) || listener_.Listen()) {
        listener_.Close();
        return;
    }
    // Set before the thread starts, or AcceptLoop could find it false and end at once.
    accepting_ = true;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void GEVSimFirmware::Unlisten() {
    const std::lock_guard guard(listenLock_);
    accepting_ = false;
    if (acceptThread_.joinable()) {
        (void)listener_.Shutdown();
        {
            // Released before the join: AcceptLoop takes this lock to clear client_, so holding it
            // there would deadlock.
            const std::lock_guard client(clientLock_);
            if (client_ != nullptr) {
                (void)client_->Shutdown();
            }
        }
        acceptThread_.join();
    }
    listener_.Close();
}

void GEVSimFirmware::SetFaults(const GEVSimFirmwareFaults& faults) {
    {
        const std::lock_guard guard(lock_);
        faults_ = faults;
    }
    // lock_ is released by now because Unlisten joins the accept thread, which may be waiting for
    // lock_ in Serve.
    if (faults.refuse) {
        Unlisten();
    } else if (started_.load()) {
        Listen();
    }
}

void GEVSimFirmware::AcceptLoop() {
    while (accepting_.load()) {
        std::error_code ec;
        Socket client = listener_.Accept(std::chrono::milliseconds(100), ec);
        if (!client.IsOpen()) {
            continue;
        }
        (void)client.SetNoDelay(true);
        {
            const std::lock_guard guard(clientLock_);
            client_ = &client;
        }
        // Unlisten may have come between the accept and the line above; it then found no client to wake.
        if (accepting_.load()) {
            Serve(client);
        }
        // Clears the pointer before `client` is destroyed at the end of the pass, so Unlisten
        // cannot reach a dead socket.
        const std::lock_guard guard(clientLock_);
        client_ = nullptr;
    }
}

// `pieces` is a size in bytes, not a count: 1032 bytes with 500 go out as 500, 500 and 32. Zero
// needs its own branch, since the loop would never advance.
bool GEVSimFirmware::Reply(Socket& client, const std::vector<uint8_t>& bytes, size_t pieces) {
    if (pieces == 0) {
        return client.SendAll(bytes, std::chrono::milliseconds(5000)).Ok();
    }
    for (size_t offset = 0; offset < bytes.size(); offset += pieces) {
        const size_t n = std::min(pieces, bytes.size() - offset);
        if (!client
                 .SendAll(std::span<const uint8_t>(bytes).subspan(offset, n), std::chrono::milliseconds(5000))
                 .Ok()) {
            return false;
        }
        // Apart in time, so the host sees them as separate pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void GEVSimFirmware::Serve(Socket& client) {
    std::vector<uint8_t> greeting(kGreetingBytes);
    const auto greeted = client.ReceiveAll(greeting, std::chrono::milliseconds(2000));
    // A short or absent greeting is logged with just the bytes that came, and serving goes on.
    greeting.resize(greeted.bytes);
    {
        const std::lock_guard guard(lock_);
        greetings_.push_back(std::move(greeting));
    }
    int chunks = 0;
    while (accepting_.load()) {
        std::array<uint8_t, FirmwareMessage::kSize> bytes{};
        if (!client.ReceiveAll(bytes, Socket::kWaitForever).Ok()) {
            return;
        }
        const auto request = FirmwareMessage::Parse(bytes);
        GEVSimFirmwareFaults faults;
        {
            const std::lock_guard guard(lock_);
            requests_.push_back(request->code);
            // Copied afresh for each request, so a SetFaults during an upload counts from the next
            // message, and no reply is sent with lock_ held.
            faults = faults_;
            if (request->code == FirmwareMessage::kStart) {
                image_.clear();
                declaredSize_ = 0;
            } else if (request->code == FirmwareMessage::kImageSize && request->length >= 4) {
                declaredSize_ = platform::LoadLE32(request->data);
            } else if (request->code == FirmwareMessage::kImageChunk) {
                // Limits the length field to what a message can hold, so a larger value does not
                // read past the data.
                const size_t n = std::min<size_t>(request->length, FirmwareMessage::kDataSize);
                image_.insert(image_.end(), request->data.begin(),
                              request->data.begin() + static_cast<std::ptrdiff_t>(n));
            }
        }
        // The chunk is already in image_: with closeAfterChunks at 3, the third is stored, then
        // the connection ends unanswered. The count restarts with each connection, image_ only
        // with a start request.
        if (request->code == FirmwareMessage::kImageChunk && ++chunks == faults.closeAfterChunks) {
            return;
        }
        if (faults.silent) {
            continue;
        }
        std::vector<std::vector<uint8_t>> replies;
        if (request->code == faults.wrongReplyTo) {
            replies.push_back(TextReply(FirmwareMessage::kFailed, "refused"));
        } else if (request->code == FirmwareMessage::kStart) {
            replies.push_back(Encoded(FirmwareMessage::Plain(FirmwareMessage::kStartAccepted)));
        } else if (request->code == FirmwareMessage::kImageSize) {
            replies.push_back(Encoded(FirmwareMessage::Plain(FirmwareMessage::kSizeAccepted)));
        } else if (request->code == FirmwareMessage::kImageChunk) {
            replies.push_back(Encoded(FirmwareMessage::Plain(FirmwareMessage::kChunkAccepted)));
        } else if (request->code == FirmwareMessage::kImageEnd) {
            for (const auto& text : options_.progress) {
                replies.push_back(TextReply(FirmwareMessage::kProgress, text));
            }
            replies.push_back(TextReply(FirmwareMessage::kDone, options_.done));
            if (faults.mergeFinalReplies) {
                // With the default three progress texts, four messages become one buffer. Reply
                // may still cut it, and then the pieces can straddle message borders.
                std::vector<uint8_t> merged;
                for (const auto& reply : replies) {
                    merged.insert(merged.end(), reply.begin(), reply.end());
                }
                replies = {merged};
            }
        } else {
            replies.push_back(TextReply(FirmwareMessage::kFailed, "unknown request"));
        }
        for (const auto& reply : replies) {
            if (!Reply(client, reply, faults.splitRepliesInto)) {
                return;
            }
        }
    }
}

std::vector<std::vector<uint8_t>> GEVSimFirmware::Greetings() const {
    const std::lock_guard guard(lock_);
    return greetings_;
}

std::vector<uint32_t> GEVSimFirmware::Requests() const {
    const std::lock_guard guard(lock_);
    return requests_;
}

std::vector<uint8_t> GEVSimFirmware::Image() const {
    const std::lock_guard guard(lock_);
    return image_;
}

uint32_t GEVSimFirmware::DeclaredSize() const {
    const std::lock_guard guard(lock_);
    return declaredSize_;
}

}  // namespace zembrak::sim
