// Feeds arbitrary bytes to the ZBK reply parsers and the image-header parser.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "gentl/zbk/ZBKCodec.h"

using namespace zembrak::GenTL;
namespace codec = zembrak::GenTL::ZBKCodec;

// The same bytes are passed to one parser after another as a view, with no copy, so offsets and
// token pointers can be compared directly with the input. It traps where a result breaks a rule
// that can be checked from outside, such as a position past the end. Other results are discarded,
// and those calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    // Zero is refused as well as an end past the input, so a found line covers at least one byte;
    // an end equal to the size is fine.
    if (const auto end = codec::FindLineEnd(std::span<const char>(reply.data(), reply.size()))) {
        if (*end == 0 || *end > reply.size()) {
            __builtin_trap();
        }
    }
    (void)codec::ClassifyReply(reply);
    // The rule runs one way: a reply that fits but is not yet whole passes.
    for (const auto& shape : {codec::kAnyReply, codec::kStatusReply, codec::FixedReply(5),
                              codec::FixedReply(4, codec::kBlankCommaDelimiters)}) {
        // A reply whole by its grammar is one that fits.
        if (codec::ReplyWhole(shape, reply) && !codec::ReplyFits(shape, reply)) {
            __builtin_trap();
        }
    }
    for (const auto token : codec::SplitReply(reply, codec::kBlankCommaDelimiters)) {
        // Tokens must be non-empty views into the reply itself, so neighbouring delimiters may not
        // yield an empty one.
        if (token.empty() || token.data() < reply.data() ||
            token.data() + token.size() > reply.data() + size) {
            __builtin_trap();
        }
    }

    int32_t value = 0;
    (void)codec::ReplyInt1(reply, value);
    (void)codec::ReplyInt2(reply, value);
    ZBKTriggerSettings trigger;
    (void)codec::ParseTriggerMode(reply, trigger);
    ZBKBracketSettings bracket;
    (void)codec::ParseBracketMode(reply, bracket);
    ZBKBracketInfo info;
    (void)codec::ParseBracketInfo(reply, info);
    ZBKFlashSettings flash;
    (void)codec::ParseFlash(reply, flash);
    ZBKAutoFlashSettings autoFlash;
    (void)codec::ParseAutoFlash(reply, autoFlash);
    ZBKALCSettings alc;
    (void)codec::ParseALC(reply, alc);
    ZBKALCArea area;
    (void)codec::ParseALCArea(reply, area);
    ZBKAWBSettings awb;
    (void)codec::ParseAWB(reply, awb);
    ZBKDefogSettings defog;
    (void)codec::ParseDefog(reply, defog);
    std::string serial;
    if (codec::ParseSerialNumber(reply, serial) == ZBKCommandResult::Success && serial.size() > size) {
        __builtin_trap();
    }
    ZBKZoomFocus zoom;
    (void)codec::ParseZoomFocusPosition(reply, zoom);
    ZBKOSDFormat osd;
    (void)codec::ParseCustomOSDFormat(reply, osd);
    (void)codec::ParseOkStatus(reply);

    // A reply echoed into a command must never produce more than one line.
    ZBKOSDText text{1, 2, std::string(reply)};
    std::string command;
    std::string line;
    // The first newline must also be the last character: "ab\n" has it at 2, which is size 3 minus
    // 1.
    if (codec::SetCustomOSDTextText(text, command) == ZBKCommandResult::Success &&
        codec::BuildCommandLine(command, line) == ZBKCommandResult::Success &&
        line.find('\n') != line.size() - 1) {
        __builtin_trap();
    }

    std::array<uint8_t, codec::kImageHeaderSize> header{};
    // A short input leaves the rest of the header zero, so the parser still gets a full-sized
    // array.
    std::memcpy(header.data(), data, size < header.size() ? size : header.size());
    const auto parsed = codec::ParseImageHeader(header);
    (void)codec::JPEGSizeAcceptable(parsed.size);
    (void)codec::EndsWithJPEGEOI(std::span<const uint8_t>(data, size));
    return 0;
}
