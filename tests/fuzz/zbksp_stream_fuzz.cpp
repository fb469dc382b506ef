// Feeds arbitrary bytes to the ZBKSP/1.0 client's reading path: the camera's reply (leftover lines, where
// it ends with or without its empty line, its kind and Digest challenge), then the rest as stream data
// through the frame reader in uneven pieces.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/core/StreamFrameHeader.h"
#include "gentl/https/ZBKSPCodec.h"
#include "gentl/https/ZBKSPFrameReader.h"

using namespace zembrak::GenTL;
namespace codec = zembrak::GenTL::ZBKSPCodec;

// The first byte sets the piece size and the rest is treated as one connection: leftover lines,
// then a reply, then frames. Each stage starts where the previous one ended, so a wrong offset in
// the reply part shifts what the frame reader sees. The run ends when the reader reports failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The step is 1 to 64 (a first byte of 64 gives 1, 63 gives 64); a step of zero would make the
    // source deliver nothing.
    const size_t step = 1 + data[0] % 64;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string_view head = all.substr(0, std::min<size_t>(all.size(), codec::kMaxReplyBytes));
    const size_t stale = codec::LeftoverEnd(head);
    if (stale > head.size()) {
        __builtin_trap();
    }
    // Offsets found from here on count from the shortened head, which is why stale is added back
    // when rest is cut.
    head.remove_prefix(stale);
    const auto block = codec::HeaderBlockEnd(head);
    const auto scan = codec::ScanReply(head);
    const size_t lines = codec::CompleteLinesEnd(head);
    if ((block && *block > head.size()) || scan.end > head.size() || lines > head.size()) {
        __builtin_trap();
    }
    // Without a complete reply, only its finished lines are taken and the remainder goes to the
    // frame reader.
    const size_t end = scan.state == codec::ReplyScan::State::Incomplete ? lines : scan.end;
    const std::string_view reply = head.substr(0, end);
    if (codec::ClassifyReply(reply) == codec::ReplyKind::Challenge) {
        codec::Challenge challenge;
        codec::ParseAuthenticate(codec::AuthenticateLine(reply), challenge);
        challenge.nonceCount = codec::IncrementNonceCount(challenge.nonceCount);
        if (const auto line = codec::AuthorizationParameters(challenge, codec::kCommand, "10.0.0.2", "admin",
                                                             "secret", "0123456789abcdef")) {
            // Challenge text taken from the reply can reach this line, where a line break would
            // split it in two.
            if (line->find_first_of("\r\n") != std::string::npos) {
                __builtin_trap();
            }
        }
    }

    ZBKSPFrameReader reader;
    reader.SetMaxFrameSize(1 << 20);
    const std::string_view rest = all.substr(stale + reply.size());
    const size_t pending = std::min<size_t>(rest.size(), step * 3);
    reader.SetPending(std::span(reinterpret_cast<const uint8_t*>(rest.data()), pending));
    // The source starts after the pending bytes, so none is delivered twice.
    size_t at = pending;
    const ZBKSPFrameReader::Source source = [&](std::span<uint8_t> buffer) -> size_t {
        // Since at never passes the end of rest, the subtraction cannot wrap; at the end n is 0.
        const size_t n = std::min({buffer.size(), rest.size() - at, step});
        std::memcpy(buffer.data(), rest.data() + at, n);
        at += n;
        return n;
    };
    std::array<uint8_t, StreamFrameHeader::kSize> header{};
    std::vector<uint8_t> payload;
    for (;;) {
        const auto result = reader.Next(source, header, payload);
        if (result == ZBKSPFrameReader::Result::Failed) {
            break;
        }
        const auto parsed = StreamFrameHeader::Parse(header);
        if (!parsed) {
            __builtin_trap();  // a header without the magic is never handed out
        }
        // The size is compared for whole frames only, while the header must parse for every result
        // except Failed.
        if (result == ZBKSPFrameReader::Result::Frame && payload.size() != parsed->TotalSize()) {
            __builtin_trap();
        }
    }
    return 0;
}
