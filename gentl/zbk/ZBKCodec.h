#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gentl/zbk/ZBKTypes.h"

// Wire format of the ZBK text command protocol and of its frame channel: pure functions, no sockets.
// The command client, the simulated camera's tests and the fuzz harness all go through these.
namespace zembrak::GenTL::ZBKCodec {

inline constexpr uint16_t kCommandPort = 1335;
inline constexpr uint16_t kFramePort = 1334;
// A command line is the text, CR LF and (in the camera's buffer) a NUL within 128 bytes.
inline constexpr size_t kMaxCommandText = 125;
inline constexpr size_t kMaxReplyBytes = 255;
inline constexpr size_t kImageHeaderSize = 256;
inline constexpr size_t kFrameBufferSize = 524288;
inline constexpr int64_t kMaxDiscardSize = 4194304;
// More than the largest UDP payload over IPv4 (65507 bytes).
inline constexpr size_t kMaxDatagramSize = 65536;

inline constexpr std::string_view kBlankDelimiters = " \r\n";
inline constexpr std::string_view kBlankCommaDelimiters = " \r\n,";

// ---- Command lines -------------------------------------------------------------------------------

// The bytes sent for a command: the text and CR LF. Refuses (InvalidValue) a text that is too long or that
// holds a control character, so that no value can end the line early and smuggle in a second command.
ZBKCommandResult BuildCommandLine(std::string_view text, std::string& line);

std::string SetTriggerModeText(const ZBKTriggerSettings& s);
std::string SetBracketModeText(const ZBKBracketSettings& s);
std::string GetBracketInfoText(int32_t index);
std::string SetFlashText(const ZBKFlashSettings& s);
std::string SetAutoFlashText(const ZBKAutoFlashSettings& s);
std::string SetALCText(const ZBKALCSettings& s);
std::string SetALCAreaText(const ZBKALCArea& a);
std::string SetAWBText(const ZBKAWBSettings& s);
std::string SetDefogText(const ZBKDefogSettings& s);
std::string SetZoomFocusPositionText(const ZBKZoomFocus& z);
std::string SetCustomOSDFormatText(const ZBKOSDFormat& f);
// Blanks in the OSD text travel as backquotes. Control characters are refused (InvalidValue).
ZBKCommandResult SetCustomOSDTextText(const ZBKOSDText& t, std::string& text);
// Static addresses must be dotted IPv4 addresses; an empty or malformed one is refused (InvalidValue).
ZBKCommandResult SetNetworkConfigText(const ZBKNetworkConfig& c, std::string& text);

bool IsDottedIPv4(std::string_view text);

// ---- Replies -------------------------------------------------------------------------------------

// Length of the reply line at the start of `received` including its LF, or nothing while no LF is in.
std::optional<size_t> FindLineEnd(std::span<const char> received);
// The reply without its CR/LF line end.
std::string_view TrimLineEnd(std::string_view reply);

std::vector<std::string_view> SplitReply(std::string_view reply, std::string_view delimiters);

// The answer a command expects, by its token count, so that a line left over from an earlier exchange
// (a camera's late extra line) is not taken for it. Error replies fit every command.
struct ReplyShape {
    size_t minTokens = 0;
    size_t maxTokens = std::numeric_limits<size_t>::max();
    std::string_view delimiters = kBlankDelimiters;
    // Only the status word counts: "OK" is the whole answer even without its line end.
    bool statusOnly = false;
};
// Any non-empty line.
inline constexpr ReplyShape kAnyReply{};
// A setter's status, with at most one value after it ("OK", "OK 0", "NG InvalidValue").
inline constexpr ReplyShape kStatusReply{0, 2, kBlankDelimiters, true};
// A reply of exactly `tokens` tokens.
constexpr ReplyShape FixedReply(size_t tokens, std::string_view delimiters = kBlankDelimiters) {
    return {tokens, tokens, delimiters, false};
}

// A complete reply line (without its line end) that can answer a command of that shape. An empty line
// answers nothing.
bool ReplyFits(const ReplyShape& shape, std::string_view line);
// A reply still without its line end that cannot go on by the shape's own grammar: the status "OK" of a
// setter, an error reply ending in its error word, or a reply with all its tokens whose last token is a
// word (ON, OFF, H, L) rather than a number that more digits could extend.
bool ReplyWhole(const ReplyShape& shape, std::string_view partial);

// Status of a reply, decided by its first word and by error words that stand as whole words, so that
// a value which merely contains "NG" (a serial number, say) never turns a success into a failure.
ZBKCommandResult ClassifyReply(std::string_view reply);

std::optional<int32_t> ParseDecimal(std::string_view token);
std::optional<double> ParseNumber(std::string_view token);
// A two-way switch the camera writes as one of two words ("ON"/"OFF", "H"/"L", "1"/"0"): true for `on`,
// false for `off`, nothing for any other token, which is a reply the camera did not mean to give.
std::optional<bool> ParseSwitch(std::string_view token, std::string_view on, std::string_view off);

// Token readers of the register port: token 1 or token 2 as a decimal integer.
ZBKCommandResult ReplyInt1(std::string_view reply, int32_t& value);
ZBKCommandResult ReplyInt2(std::string_view reply, int32_t& value);

// Query parsers. Each needs the token count of its reply layout, answers Failed when token 0 is "NG"
// and BadReply when a token does not parse (a switch that is neither of its two words included); the
// output is written only when the whole reply parsed.
ZBKCommandResult ParseTriggerMode(std::string_view reply, ZBKTriggerSettings& out);
ZBKCommandResult ParseBracketMode(std::string_view reply, ZBKBracketSettings& out);
ZBKCommandResult ParseBracketInfo(std::string_view reply, ZBKBracketInfo& out);
ZBKCommandResult ParseFlash(std::string_view reply, ZBKFlashSettings& out);
ZBKCommandResult ParseAutoFlash(std::string_view reply, ZBKAutoFlashSettings& out);
// `out` holds the P factor to keep when the reply carries none.
ZBKCommandResult ParseALC(std::string_view reply, ZBKALCSettings& out);
ZBKCommandResult ParseALCArea(std::string_view reply, ZBKALCArea& out);
ZBKCommandResult ParseAWB(std::string_view reply, ZBKAWBSettings& out);
ZBKCommandResult ParseDefog(std::string_view reply, ZBKDefogSettings& out);
ZBKCommandResult ParseSerialNumber(std::string_view reply, std::string& out);
ZBKCommandResult ParseZoomFocusPosition(std::string_view reply, ZBKZoomFocus& out);
ZBKCommandResult ParseCustomOSDFormat(std::string_view reply, ZBKOSDFormat& out);
// Status of "SetZoomFocusPosition": token 0 must be "OK".
ZBKCommandResult ParseOkStatus(std::string_view reply);

// ---- Frame channel -------------------------------------------------------------------------------

ZBKParsedHeader ParseImageHeader(std::span<const uint8_t, kImageHeaderSize> bytes);

// "PING" with its NUL: asks the camera for one frame on the TCP channel.
std::span<const uint8_t> PingRequest();
std::string ConnectText(uint16_t localPort);
std::string_view DisconnectText();

// A datagram that reads as a frame header the camera could have sent: 256 bytes, JPEG data of a size the
// frame buffer takes, no image or no frame with a size that could be discarded. Tells the header of the
// next frame from the datagrams of the frame before it, when some of those were lost or given up on.
//
// The header has no mark of its own, so a data datagram of exactly 256 bytes can read as one by chance:
// its first word must be 1, 2 or 100 and its second at most 4 MiB (at most 512 KiB for 1), about 2^-41
// for bytes that look random, as compressed data do. Such a datagram ends a whole frame early: the frame
// fails, and so does the fetch that takes the datagram for its header, since the next real header ends
// what follows it; a picture would be made of the frame's rest only if the false header also announced
// exactly its size (about 2^-64 in all). Nothing else in the header narrows it down without turning real
// headers away: the reserved bytes and most words are not defined, and the frame number may jump by any
// count of frames lost while nobody fetched.
bool IsFrameHeader(std::span<const uint8_t> datagram);

// JPEG data must end with the end-of-image marker FF D9.
bool EndsWithJPEGEOI(std::span<const uint8_t> frame);
// A JPEG frame fits the frame buffer and holds at least the end marker.
bool JPEGSizeAcceptable(int64_t size);

}  // namespace zembrak::GenTL::ZBKCodec
