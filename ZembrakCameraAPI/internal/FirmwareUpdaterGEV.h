#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "ZembrakCameraAPI/internal/FirmwareUpdater.h"
#include "gentl/net/TCPClient.h"

// Sends a firmware file to a GigE Vision camera over TCP port 1900: start, image size, the image in
// 1024-byte chunks, end, then the camera's progress until it reports done. Every exchange is one whole
// FirmwareMessage each way, acknowledged before the next is sent.
//
// Outcome (State): 1 done; 5 no connection; 6 the first exchange got no answer; 2 any other failure.
// The camera's replies are queued as they arrive (chunk replies once per 128 KiB and for the last,
// short chunk); failures queue nothing.
class FirmwareUpdaterGEV : public FirmwareUpdater, public TCPClient {
public:
    static constexpr int32_t kPort = 1900;
    static constexpr std::chrono::milliseconds kReceiveTimeout{10000};
    static constexpr std::size_t kChunkSize = FirmwareMessage::kDataSize;
    // A chunk reply is queued only when this far past the last one queued.
    static constexpr int64_t kProgressStride = 0x20000;
    // Kept busy this long after the end, so the event thread can deliver the last messages.
    static constexpr std::chrono::milliseconds kFinalPause{1000};

    explicit FirmwareUpdaterGEV(std::chrono::milliseconds receiveTimeout = kReceiveTimeout,
                                int32_t port = kPort);

    // Blocks until the update has ended; the outcome is in State(). `address` is dotted IPv4 text.
    void Update(const char* address, const unsigned char* data, int size);

private:
    int32_t Run(const unsigned char* data, int size);
    bool SendMessage(const FirmwareMessage& message);
    std::optional<FirmwareMessage> ReceiveMessage();

    int32_t port_;
};
