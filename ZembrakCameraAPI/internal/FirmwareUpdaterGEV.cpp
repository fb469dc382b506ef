/*
 * Carries out the firmware dialogue with a camera over one TCP connection, blocking the calling
 * thread. Update owns the connection, the busy flag and the stored outcome; Run walks through the
 * steps and just returns how they ended. Every step goes through SendMessage and ReceiveMessage,
 * and a missing or unexpected reply ends the dialogue.
 */
#include "ZembrakCameraAPI/internal/FirmwareUpdaterGEV.h"

#include <algorithm>
#include <thread>

#include "platform/ByteOrder.h"

FirmwareUpdaterGEV::FirmwareUpdaterGEV(std::chrono::milliseconds receiveTimeout, int32_t port)
    : TCPClient(Options{static_cast<int32_t>(receiveTimeout.count()), 0, 1000, 100}), port_(port) {}

bool FirmwareUpdaterGEV::SendMessage(const FirmwareMessage& message) {
    const auto bytes = message.Build();
    // A camera that stops reading is given up on after the receive time-out, like one that stops
    // answering.
    return Send(bytes, std::chrono::milliseconds(Settings().receiveTimeoutMs)).Ok();
}

std::optional<FirmwareMessage> FirmwareUpdaterGEV::ReceiveMessage() {
    // A reply may arrive in pieces or together with the next one: exactly one message is taken.
    std::array<uint8_t, FirmwareMessage::kSize> bytes{};
    if (!ReceiveAll(bytes).Ok()) {
        return std::nullopt;
    }
    // The buffer is exactly kSize bytes, so Parse succeeds here; an empty result therefore means
    // that receiving failed.
    return FirmwareMessage::Parse(bytes);
}

void FirmwareUpdaterGEV::Update(const char* address, const unsigned char* data, int size) {
    ClearMessages();
    if (data == nullptr || size <= 0) {
        state_.store(kFailed);
        return;
    }
    if (Connect(address, port_) != 0) {
        state_.store(kConnectionFailed);
    } else {
        busy_.store(true);
        const int32_t outcome = Run(data, size);
        // A failed dialogue drops the connection at once, while a successful one keeps it open
        // through the final pause.
        if (outcome != kSucceeded) {
            Disconnect();
        }
        state_.store(outcome);
    }
    std::this_thread::sleep_for(kFinalPause);
    Disconnect();
    busy_.store(false);
}

int32_t FirmwareUpdaterGEV::Run(const unsigned char* data, int size) {
    // Silence in this first exchange gives kNoAnswer; from the size message on, the same silence
    // counts as kFailed.
    if (!SendMessage(FirmwareMessage::Plain(FirmwareMessage::kStart))) {
        return kNoAnswer;
    }
    auto reply = ReceiveMessage();
    if (!reply) {
        return kNoAnswer;
    }
    if (reply->code != FirmwareMessage::kStartAccepted) {
        return kFailed;
    }
    PushMessage(*reply);

    uint8_t sizeBytes[4] = {};
    zembrak::platform::StoreLE32(sizeBytes, 0, static_cast<uint32_t>(size));
    if (!SendMessage(FirmwareMessage::WithData(FirmwareMessage::kImageSize, sizeBytes))) {
        return kFailed;
    }
    reply = ReceiveMessage();
    if (!reply || reply->code != FirmwareMessage::kSizeAccepted) {
        return kFailed;
    }
    PushMessage(*reply);

    const int64_t total = size;
    int64_t lastPushed = 0;
    // Offsets are 64-bit so that stepping past the end of an image close to the int limit cannot
    // overflow. An image of 2500 bytes goes out as chunks of 1024, 1024 and 452.
    for (int64_t offset = 0; offset < total; offset += static_cast<int64_t>(kChunkSize)) {
        const auto n =
            static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(kChunkSize), total - offset));
        const std::span<const uint8_t> chunk(data + offset, n);
        if (!SendMessage(FirmwareMessage::WithData(FirmwareMessage::kImageChunk, chunk))) {
            return kFailed;
        }
        reply = ReceiveMessage();
        if (!reply || reply->code != FirmwareMessage::kChunkAccepted) {
            return kFailed;
        }
        // Offsets move in steps of 1024, so the first one past the stride is 132096 (131072 itself
        // does not pass). A short last chunk is reported wherever it falls; an image that is an
        // exact multiple of 1024 has none.
        if (n < kChunkSize || offset > lastPushed + kProgressStride) {
            PushMessage(*reply);
            lastPushed = offset;
        }
    }

    if (!SendMessage(FirmwareMessage::Plain(FirmwareMessage::kImageEnd))) {
        return kFailed;
    }
    // The camera writes its flash now and reports progress until it is done.
    while (true) {
        reply = ReceiveMessage();
        if (!reply) {
            return kFailed;
        }
        // Queued before its code is examined, so the reply that ends the loop reaches the listener
        // too, whether it is kDone or something unexpected.
        PushMessage(*reply);
        if (reply->code == FirmwareMessage::kDone) {
            return kSucceeded;
        }
        if (reply->code != FirmwareMessage::kProgress) {
            return kFailed;
        }
    }
}
