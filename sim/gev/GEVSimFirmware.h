#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"
#include "sim/gev/GEVSimService.h"

namespace zembrak::sim {

// Faults of the firmware port. They apply to connections accepted while set.
struct GEVSimFirmwareFaults {
    // Nothing listens on the port: connections are refused. Clearing it listens again, with a socket made
    // in the network namespace of the thread that clears it.
    bool refuse = false;
    // Requests are read and logged, never answered.
    bool silent = false;
    // This request code is answered with the "failed" code instead of its acknowledge (0: none).
    uint32_t wrongReplyTo = 0;
    // The connection is closed, unanswered, once this many image chunks have arrived (-1: never).
    int closeAfterChunks = -1;
    // Every reply goes out in pieces of this many bytes, a moment apart (0: whole replies).
    size_t splitRepliesInto = 0;
    // The progress and done replies after the end of the image go out together in one send.
    bool mergeFinalReplies = false;
};

// The firmware port of a simulated GigE Vision camera: TCP port 1900, one connection at a time. After
// the host's 64-byte greeting every request is one 1032-byte message, acknowledged in turn: start, image
// size, image chunks (collected), end; the end is answered with progress messages and "done". Every
// request, greeting and image byte is logged.
class GEVSimFirmware : public GEVSimService {
public:
    static constexpr uint16_t kPort = 1900;
    static constexpr size_t kGreetingBytes = 64;

    struct Options {
        uint16_t port = kPort;
        std::vector<std::string> progress = {"erasing flash", "writing flash", "verifying"};
        std::string done = "firmware updated";
    };

    GEVSimFirmware() : GEVSimFirmware(Options{}) {}
    explicit GEVSimFirmware(Options options);
    ~GEVSimFirmware() override;

    void Start(GEVSimCamera& camera) override;
    void Stop() override;

    void SetFaults(const GEVSimFirmwareFaults& faults);

    // Connections accepted so far, with the greeting bytes each one sent first.
    std::vector<std::vector<uint8_t>> Greetings() const;
    // The codes of every request received, in order, over all connections.
    std::vector<uint32_t> Requests() const;
    // The image bytes of the last update, as the chunks delivered them, and the size it declared.
    std::vector<uint8_t> Image() const;
    uint32_t DeclaredSize() const;

private:
    void Listen();
    void Unlisten();
    void AcceptLoop();
    void Serve(platform::Socket& client);
    bool Reply(platform::Socket& client, const std::vector<uint8_t>& bytes, size_t pieces);

    Options options_;
    uint32_t address_ = 0;

    mutable std::mutex lock_;
    GEVSimFirmwareFaults faults_;
    std::vector<std::vector<uint8_t>> greetings_;
    std::vector<uint32_t> requests_;
    std::vector<uint8_t> image_;
    uint32_t declaredSize_ = 0;

    std::mutex listenLock_;
    platform::Socket listener_;
    std::thread acceptThread_;
    std::atomic<bool> started_{false};
    std::atomic<bool> accepting_{false};
    // The connection being served, so Stop can wake the thread that reads it.
    std::mutex clientLock_;
    platform::Socket* client_ = nullptr;
};

}  // namespace zembrak::sim
