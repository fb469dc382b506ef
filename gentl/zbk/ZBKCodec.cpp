/*
 * Turns camera settings into command text and camera replies back into settings, and recognises
 * the binary frame headers that arrive as datagrams. The text builders return a command without
 * its line end; BuildCommandLine checks the length and characters and adds it. For incoming text,
 * FindLineEnd and TrimLineEnd isolate a line, ClassifyReply sorts out the error words, and
 * ReplyFits and ReplyWhole compare it with the expected shape. The reply parsers share one
 * pattern: split with SplitReply, check count and status with CheckTokens, convert strictly, and
 * write the output only once every needed field is valid. Nothing here keeps state between calls,
 * but split tokens view the caller's reply text and must not outlive it.
 */
#include "gentl/zbk/ZBKCodec.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/ByteOrder.h"

namespace zembrak::GenTL::ZBKCodec {
namespace {

// Formats with a fixed format literal only; values never become part of the format. The whole text is
// kept, however long, so that an oversized value is refused when the line is built instead of cut.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up the first argument list, so the writing pass needs a copy taken
    // before it.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (n > 0) {
        // One extra byte makes room for the terminator vsnprintf writes; the second resize drops
        // it again, so the string's size counts text only.
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

const char* OnOff(bool on) {
    return on ? "ON" : "OFF";
}
char Edge(bool high) {
    return high ? 'H' : 'L';
}

bool IsControl(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as below 0x20, so UTF-8 text would be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), IsControl);
}

// Common head of every query parser: enough tokens and no "NG" status word.
ZBKCommandResult CheckTokens(const std::vector<std::string_view>& tokens, size_t minimum) {
    // The count is tested first, which with a minimum of at least one also makes tokens[0] valid.
    // As a result a lone "NG" given to a parser that needs five tokens yields BadReply, not
    // Failed.
    if (tokens.size() < minimum) {
        return ZBKCommandResult::BadReply;
    }
    if (tokens[0] == "NG") {
        return ZBKCommandResult::Failed;
    }
    return ZBKCommandResult::Success;
}

// Parses tokens[first..first+N) as decimal integers into `values`.
template <size_t N>
bool ParseInts(const std::vector<std::string_view>& tokens, size_t first, std::array<int32_t, N>& values) {
    // The caller must already have checked that first + N tokens exist. On failure the earlier
    // elements are already overwritten, which is why callers pass a local array and copy from it
    // only on success.
    for (size_t i = 0; i < N; ++i) {
        const auto v = ParseDecimal(tokens[first + i]);
        if (!v) {
            return false;
        }
        values[i] = *v;
    }
    return true;
}

// A reply whose fields are N integers from token `first` on, which is also its whole minimum length.
template <size_t N>
ZBKCommandResult ParseIntReply(std::string_view reply, std::string_view delimiters, size_t first,
                               std::array<int32_t, N>& values) {
    const auto tokens = SplitReply(reply, delimiters);
    // With first 1 and two values, at least three tokens are required; further tokens are ignored.
    if (const auto r = CheckTokens(tokens, first + N); r != ZBKCommandResult::Success) {
        return r;
    }
    return ParseInts(tokens, first, values) ? ZBKCommandResult::Success : ZBKCommandResult::BadReply;
}

ZBKCommandResult ReplyIntAt(std::string_view reply, size_t index, int32_t& value) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, index + 1); r != ZBKCommandResult::Success) {
        return r;
    }
    const auto v = ParseDecimal(tokens[index]);
    if (!v) {
        return ZBKCommandResult::BadReply;
    }
    value = *v;
    return ZBKCommandResult::Success;
}

}  // namespace

ZBKCommandResult BuildCommandLine(std::string_view text, std::string& line) {
    // The limit applies to the text before the two line end characters are added. Refusing control
    // characters keeps a CR or LF inside a value from ending the line early and turning the rest
    // into a second command. On refusal `line` keeps its old content.
    if (text.size() > kMaxCommandText || HasControl(text)) {
        return ZBKCommandResult::InvalidValue;
    }
    line.assign(text);
    line += "\r\n";
    return ZBKCommandResult::Success;
}

std::string SetTriggerModeText(const ZBKTriggerSettings& s) {
    // Debounce times go out in thousandths of a millisecond, so 5 becomes 5000. Widening comes
    // before the multiplication because 3000000 ms gives 3000000000, which no longer fits in 32
    // bits.
    return Format("SetTriggerMode %d %c %lld %lld", s.mode, Edge(s.edgeHigh),
                  static_cast<long long>(s.activeDebounceMs) * 1000,
                  static_cast<long long>(s.inactiveDebounceMs) * 1000);
}

std::string SetBracketModeText(const ZBKBracketSettings& s) {
    return Format("SetBracketMode %s %d", OnOff(s.enabled), s.count);
}

std::string GetBracketInfoText(int32_t index) {
    return Format("GetBracketInfo %d", index);
}

std::string SetFlashText(const ZBKFlashSettings& s) {
    return Format("SetFlash %d %c", s.mode, Edge(s.edgeHigh));
}

std::string SetAutoFlashText(const ZBKAutoFlashSettings& s) {
    return Format("SetAutoFlash %d %d %s %s", s.nightExposure, s.dayExposure, OnOff(s.filterSwitch),
                  OnOff(s.colourMode));
}

std::string SetALCText(const ZBKALCSettings& s) {
    // The constant 0.0 holds the place between the gain range and the third switch. ParseALC
    // expects a number at the same position in its longer layout.
    return Format("SetALC %s %s %d %d %d %f %f %f %s %f", OnOff(s.exposureAuto), OnOff(s.gainAuto), s.target,
                  s.exposureMinUs, s.exposureMaxUs, s.gainMinDb, s.gainMaxDb, 0.0, OnOff(s.thirdSwitch),
                  s.pFactor);
}

std::string SetALCAreaText(const ZBKALCArea& a) {
    return Format("SetALCArea %d %d %d %d", a.x, a.y, a.width, a.height);
}

std::string SetAWBText(const ZBKAWBSettings& s) {
    return Format("SetAWB %d %d %d %d %d %d %d", s.mode, s.autoGainRed, s.autoGainGreen, s.autoGainBlue,
                  s.colourTemperatureIndex, s.manualGainRed, s.manualGainBlue);
}

std::string SetDefogText(const ZBKDefogSettings& s) {
    // Mode and level are left out when defog is off, so their values in `s` do not reach the
    // camera in that case.
    if (!s.enabled) {
        return "SetDefog 0";
    }
    return Format("SetDefog 1 %d %d", s.mode, s.level);
}

std::string SetZoomFocusPositionText(const ZBKZoomFocus& z) {
    return Format("SetZoomFocusPosition %d %d", z.zoom, z.focus);
}

std::string SetCustomOSDFormatText(const ZBKOSDFormat& f) {
    return Format("SetCustomOSDFormat %d %d %d %d %d", f.size, f.language, f.red, f.green, f.blue);
}

ZBKCommandResult SetCustomOSDTextText(const ZBKOSDText& t, std::string& text) {
    if (HasControl(t.text)) {
        return ZBKCommandResult::InvalidValue;
    }
    std::string shown(t.text);
    // Blanks separate the fields of a command, so they are replaced to keep the shown text one
    // field: "Gate 4" is sent as "Gate`4".
    std::replace(shown.begin(), shown.end(), ' ', '`');
    text = Format("SetCustomOSDText %d %d ", t.x, t.y) + shown;
    return ZBKCommandResult::Success;
}

bool IsDottedIPv4(std::string_view text) {
    if (text.empty() || text.size() > 15) {
        return false;
    }
    const std::string copy(text);
    in_addr address{};
    return inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

ZBKCommandResult SetNetworkConfigText(const ZBKNetworkConfig& c, std::string& text) {
    // With DHCP on, the three addresses are neither checked nor sent, so they may be empty or
    // stale.
    if (c.dhcp) {
        text = "SetNetworkConfig ON";
        return ZBKCommandResult::Success;
    }
    if (!IsDottedIPv4(c.ipAddress) || !IsDottedIPv4(c.subnetMask) || !IsDottedIPv4(c.gateway)) {
        return ZBKCommandResult::InvalidValue;
    }
    text = "SetNetworkConfig OFF " + c.ipAddress + " " + c.subnetMask + " " + c.gateway;
    return ZBKCommandResult::Success;
}

std::optional<size_t> FindLineEnd(std::span<const char> received) {
    const auto it = std::find(received.begin(), received.end(), '\n');
    if (it == received.end()) {
        return std::nullopt;
    }
    // The result is a byte count that includes the line feed, not its index: "OK\r\n" gives 4, the
    // number of bytes to take from the buffer.
    return static_cast<size_t>(it - received.begin()) + 1;
}

std::string_view TrimLineEnd(std::string_view reply) {
    // Removes a whole run of CR and LF in either order, so lines ending in a bare LF work as well.
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) {
        reply.remove_suffix(1);
    }
    return reply;
}

// Runs of delimiters count as one and no empty token is produced: "OK  5" gives "OK" and "5". A
// field left empty between two commas therefore vanishes and moves the later ones down by one
// index.
std::vector<std::string_view> SplitReply(std::string_view reply, std::string_view delimiters) {
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < reply.size()) {
        const size_t start = reply.find_first_not_of(delimiters, pos);
        if (start == std::string_view::npos) {
            break;
        }
        // find_first_of returns npos for the last token, and the minimum turns that into the end
        // of the reply.
        const size_t end = std::min(reply.find_first_of(delimiters, start), reply.size());
        tokens.push_back(reply.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

bool ReplyFits(const ReplyShape& shape, std::string_view line) {
    if (line.empty()) {
        return false;
    }
    // An error reply fits whatever its token count, since it takes the place of the expected
    // fields.
    if (ClassifyReply(line) != ZBKCommandResult::Success) {
        return true;
    }
    const size_t count = SplitReply(line, shape.delimiters).size();
    return count >= shape.minTokens && count <= shape.maxTokens;
}

// Decides whether text received without a line end can already be taken as the complete reply.
// That holds only if the last token cannot be the start of a longer one: "12" may still become
// "123", so a reply ending in a number is not reported whole, while one ending in "OFF" can be.
bool ReplyWhole(const ReplyShape& shape, std::string_view partial) {
    if (partial.empty() || shape.delimiters.find(partial.back()) != std::string_view::npos ||
        !ReplyFits(shape, partial)) {
        return false;
    }
    const auto tokens = SplitReply(partial, shape.delimiters);
    // There is at least one token here, because the check above refused empty text and text ending
    // in a delimiter.
    const std::string_view last = tokens.back();
    if (ClassifyReply(partial) != ZBKCommandResult::Success) {
        for (const std::string_view word :
             {"CommandNotFound", "BadFormat", "InvalidMode", "InvalidValue", "DefaultPassword"}) {
            if (last == word) {
                return true;
            }
        }
        // A bare "NG" ends up here, since a more specific word such as "DefaultPassword" may still
        // follow.
        return false;
    }
    if (shape.statusOnly) {
        return partial == "OK";
    }
    // Requires the largest token count, because with fewer tokens an optional field could still
    // come.
    return tokens.size() == shape.maxTokens && (last == "ON" || last == "OFF" || last == "H" || last == "L");
}

// Looks for error words only and leaves the field layout to the parsers, so empty text and any
// reply without such a word count as Success. A leading "OK" settles it, whatever follows.
ZBKCommandResult ClassifyReply(std::string_view reply) {
    const auto tokens = SplitReply(reply, kBlankCommaDelimiters);
    if (tokens.empty() || tokens[0] == "OK") {
        return ZBKCommandResult::Success;
    }
    const auto has = [&](std::string_view word) {
        return std::find(tokens.begin(), tokens.end(), word) != tokens.end();
    };
    // The specific words are tried before plain "NG", so "NG BadFormat" gives BadFormat while "NG
    // 3" gives Failed.
    if (has("CommandNotFound")) {
        return ZBKCommandResult::CommandNotFound;
    }
    if (has("BadFormat")) {
        return ZBKCommandResult::BadFormat;
    }
    if (has("InvalidMode")) {
        return ZBKCommandResult::InvalidMode;
    }
    if (has("InvalidValue")) {
        return ZBKCommandResult::InvalidValue;
    }
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        // This word counts only directly after "NG"; anywhere else it is treated as ordinary reply
        // content.
        if (tokens[i] == "NG" && tokens[i + 1] == "DefaultPassword") {
            return ZBKCommandResult::DefaultPassword;
        }
    }
    if (has("NG")) {
        return ZBKCommandResult::Failed;
    }
    return ZBKCommandResult::Success;
}

std::optional<int32_t> ParseDecimal(std::string_view token) {
    int32_t value = 0;
    // The token must be used up entirely: "-5" is accepted, "12ms" and "+5" are not. A number
    // outside the 32-bit range sets `ec` and is refused instead of wrapping.
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value, 10);
    if (ec != std::errc() || end != token.data() + token.size() || token.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseNumber(std::string_view token) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // from_chars accepts "inf" and "nan", hence the finite check. It also ignores the locale, so
    // the decimal separator is a point on every system.
    if (ec != std::errc() || end != token.data() + token.size() || token.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// The comparison is exact, including case. An empty result means neither word matched, which
// callers must keep apart from a valid false.
std::optional<bool> ParseSwitch(std::string_view token, std::string_view on, std::string_view off) {
    if (token == on) {
        return true;
    }
    if (token == off) {
        return false;
    }
    return std::nullopt;
}

// Counts from zero with the leading word as token 0: for "OK 5 9" this gives 5 and ReplyInt2 gives
// 9.
ZBKCommandResult ReplyInt1(std::string_view reply, int32_t& value) {
    return ReplyIntAt(reply, 1, value);
}
ZBKCommandResult ReplyInt2(std::string_view reply, int32_t& value) {
    return ReplyIntAt(reply, 2, value);
}

ZBKCommandResult ParseTriggerMode(std::string_view reply, ZBKTriggerSettings& out) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, 5); r != ZBKCommandResult::Success) {
        return r;
    }
    const auto mode = ParseDecimal(tokens[1]);
    const auto high = ParseSwitch(tokens[2], "H", "L");
    const auto active = ParseDecimal(tokens[3]);
    const auto inactive = ParseDecimal(tokens[4]);
    if (!mode || !high || !active || !inactive) {
        return ZBKCommandResult::BadReply;
    }
    // Undoes the scaling of SetTriggerModeText. The division drops the remainder, so a reported
    // 1500 becomes 1 ms.
    out = {*mode, *high, *active / 1000, *inactive / 1000};
    return ZBKCommandResult::Success;
}

// The reply carries the switch as a number although SetBracketModeText sends ON or OFF, so it is
// read as an integer and not through ParseSwitch.
ZBKCommandResult ParseBracketMode(std::string_view reply, ZBKBracketSettings& out) {
    std::array<int32_t, 2> v{};
    if (const auto r = ParseIntReply(reply, kBlankDelimiters, 1, v); r != ZBKCommandResult::Success) {
        return r;
    }
    // The switch is 1 or 0; another number is not a state the setter could have left.
    if (v[0] != 0 && v[0] != 1) {
        return ZBKCommandResult::BadReply;
    }
    out = {v[0] == 1, v[1]};
    return ZBKCommandResult::Success;
}

ZBKCommandResult ParseBracketInfo(std::string_view reply, ZBKBracketInfo& out) {
    std::array<int32_t, 2> v{};
    // The values start at token 2, so four tokens are needed; token 1 is skipped without being
    // compared to anything.
    const auto r = ParseIntReply(reply, kBlankDelimiters, 2, v);
    if (r == ZBKCommandResult::Success) {
        out = {v[0], v[1]};
    }
    return r;
}

ZBKCommandResult ParseFlash(std::string_view reply, ZBKFlashSettings& out) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, 3); r != ZBKCommandResult::Success) {
        return r;
    }
    const auto mode = ParseDecimal(tokens[1]);
    const auto high = ParseSwitch(tokens[2], "H", "L");
    if (!mode || !high) {
        return ZBKCommandResult::BadReply;
    }
    out = {*mode, *high};
    return ZBKCommandResult::Success;
}

ZBKCommandResult ParseAutoFlash(std::string_view reply, ZBKAutoFlashSettings& out) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, 5); r != ZBKCommandResult::Success) {
        return r;
    }
    std::array<int32_t, 2> v{};
    const auto filter = ParseSwitch(tokens[3], "ON", "OFF");
    const auto colour = ParseSwitch(tokens[4], "ON", "OFF");
    if (!ParseInts(tokens, 1, v) || !filter || !colour) {
        return ZBKCommandResult::BadReply;
    }
    out = {v[0], v[1], *filter, *colour};
    return ZBKCommandResult::Success;
}

ZBKCommandResult ParseALC(std::string_view reply, ZBKALCSettings& out) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    // Only the first eight tokens are mandatory; the third switch and the factor are optional.
    if (const auto r = CheckTokens(tokens, 8); r != ZBKCommandResult::Success) {
        return r;
    }
    std::array<int32_t, 3> ints{};
    const auto exposureAuto = ParseSwitch(tokens[1], "ON", "OFF");
    const auto gainAuto = ParseSwitch(tokens[2], "ON", "OFF");
    const auto gainMin = ParseNumber(tokens[6]);
    const auto gainMax = ParseNumber(tokens[7]);
    if (!exposureAuto || !gainAuto || !ParseInts(tokens, 3, ints) || !gainMin || !gainMax) {
        return ZBKCommandResult::BadReply;
    }
    // Two firmware layouts: the third switch right after the gain range, or after an unused number.
    std::optional<bool> thirdSwitch = false;
    std::optional<std::string_view> pFactorToken;
    // After the gain range, "ON 1.5" takes the switch from token 8 and the factor from token 9,
    // while "0.0 ON 1.5" takes them from tokens 9 and 10. A reply that stops before the switch
    // reads as off.
    if (tokens.size() > 8) {
        if (const auto leading = ParseSwitch(tokens[8], "ON", "OFF")) {
            thirdSwitch = leading;
            if (tokens.size() > 9) {
                pFactorToken = tokens[9];
            }
        } else if (!ParseNumber(tokens[8])) {
            return ZBKCommandResult::BadReply;
        } else {
            if (tokens.size() > 9) {
                // A word other than ON or OFF empties the optional, which the check below turns
                // into BadReply.
                thirdSwitch = ParseSwitch(tokens[9], "ON", "OFF");
            }
            if (tokens.size() > 10) {
                pFactorToken = tokens[10];
            }
        }
    }
    if (!thirdSwitch) {
        return ZBKCommandResult::BadReply;
    }
    // `out` is also an input here: if the reply has no factor, the caller's previous value is
    // kept, so it must hold a meaningful one before the call.
    double pFactor = out.pFactor;
    if (pFactorToken) {
        const auto p = ParseNumber(*pFactorToken);
        if (!p) {
            return ZBKCommandResult::BadReply;
        }
        pFactor = *p;
    }
    out = {*exposureAuto, *gainAuto, *thirdSwitch, ints[0], ints[1], ints[2], *gainMin, *gainMax, pFactor};
    return ZBKCommandResult::Success;
}

ZBKCommandResult ParseALCArea(std::string_view reply, ZBKALCArea& out) {
    std::array<int32_t, 4> v{};
    const auto r = ParseIntReply(reply, kBlankDelimiters, 1, v);
    if (r == ZBKCommandResult::Success) {
        out = {v[0], v[1], v[2], v[3]};
    }
    return r;
}

ZBKCommandResult ParseAWB(std::string_view reply, ZBKAWBSettings& out) {
    std::array<int32_t, 7> v{};
    const auto r = ParseIntReply(reply, kBlankDelimiters, 1, v);
    if (r == ZBKCommandResult::Success) {
        // The values are placed by position, in the order SetAWBText sends them. All are integers,
        // so a changed order on either side would compile and silently swap settings.
        out = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
    return r;
}

ZBKCommandResult ParseDefog(std::string_view reply, ZBKDefogSettings& out) {
    std::array<int32_t, 3> v{};
    const auto r = ParseIntReply(reply, kBlankCommaDelimiters, 1, v);
    if (r == ZBKCommandResult::Success) {
        // Any nonzero switch counts as on, unlike in ParseBracketMode. Mode and level must be
        // present even when defog is off.
        out = {v[0] != 0, v[1], v[2]};
    }
    return r;
}

ZBKCommandResult ParseSerialNumber(std::string_view reply, std::string& out) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, 2); r != ZBKCommandResult::Success) {
        return r;
    }
    // Copies the token, as it only views the reply; the text is taken as it stands and need not be
    // numeric.
    out.assign(tokens[1]);
    return ZBKCommandResult::Success;
}

ZBKCommandResult ParseZoomFocusPosition(std::string_view reply, ZBKZoomFocus& out) {
    std::array<int32_t, 2> v{};
    const auto r = ParseIntReply(reply, kBlankDelimiters, 1, v);
    if (r == ZBKCommandResult::Success) {
        out = {v[0], v[1]};
    }
    return r;
}

ZBKCommandResult ParseCustomOSDFormat(std::string_view reply, ZBKOSDFormat& out) {
    std::array<int32_t, 5> v{};
    const auto r = ParseIntReply(reply, kBlankCommaDelimiters, 1, v);
    if (r == ZBKCommandResult::Success) {
        out = {v[0], v[1], v[2], v[3], v[4]};
    }
    return r;
}

// A second token is required, so "OK 1" passes but a bare "OK" gives BadReply.
ZBKCommandResult ParseOkStatus(std::string_view reply) {
    const auto tokens = SplitReply(reply, kBlankDelimiters);
    if (const auto r = CheckTokens(tokens, 2); r != ZBKCommandResult::Success) {
        return r;
    }
    return tokens[0] == "OK" ? ZBKCommandResult::Success : ZBKCommandResult::BadReply;
}

// Reads ten big-endian 32-bit words, word i at byte i * 4, so the width is in bytes 24 to 27.
// Values are not checked here; IsFrameHeader does that for type and size.
ZBKParsedHeader ParseImageHeader(std::span<const uint8_t, kImageHeaderSize> bytes) {
    const auto word = [&](size_t i) { return static_cast<int32_t>(platform::LoadBE32(bytes, i * 4)); };
    ZBKParsedHeader h;
    h.type = word(0);
    h.size = word(1);
    h.frameNumber = word(2);
    h.word3 = word(3);
    // This word is transmitted in hundredths: 1234 becomes 12.34.
    h.word4 = static_cast<double>(word(4)) / 100.0;
    h.word5 = word(5);
    h.width = word(6);
    h.height = word(7);
    h.word8 = word(8);
    h.triggerSource = word(9);
    return h;
}

std::span<const uint8_t> PingRequest() {
    // Static storage keeps the returned span valid after the call. The closing zero is part of the
    // five bytes.
    static constexpr std::array<uint8_t, 5> kPing{'P', 'I', 'N', 'G', 0};
    return kPing;
}

std::string ConnectText(uint16_t localPort) {
    return "CONNECT " + std::to_string(localPort);
}

std::string_view DisconnectText() {
    return "DISCONNECT";
}

bool IsFrameHeader(std::span<const uint8_t> datagram) {
    // The length must match exactly, which also satisfies the fixed-size span ParseImageHeader
    // takes.
    if (datagram.size() != kImageHeaderSize) {
        return false;
    }
    const ZBKParsedHeader h = ParseImageHeader(datagram.first<kImageHeaderSize>());
    // Read as unsigned, a size field of 0xFFFFFFFF becomes 4294967295. Left as -1 it would slip
    // under the upper limit, the only bound tested for the types without an image.
    const int64_t size = static_cast<uint32_t>(h.size);
    switch (static_cast<ZBKFrameType>(h.type)) {
        case ZBKFrameType::JPEG:
            return JPEGSizeAcceptable(size);
        case ZBKFrameType::NoImage:
        case ZBKFrameType::NoFrame:
            return size <= kMaxDiscardSize;
    }
    // Reached for type values not listed above, so a datagram that merely has the header's length
    // is not taken for one.
    return false;
}

bool EndsWithJPEGEOI(std::span<const uint8_t> frame) {
    // FF D9 is the JPEG end-of-image marker. It must be the very last two bytes, so a frame with
    // padding after it is reported as not ending properly.
    return frame.size() >= 2 && frame[frame.size() - 2] == 0xFF && frame[frame.size() - 1] == 0xD9;
}

bool JPEGSizeAcceptable(int64_t size) {
    // Two bytes is the least that can hold the end marker EndsWithJPEGEOI looks for; a frame that
    // exactly fills the buffer is still accepted.
    return size >= 2 && size <= static_cast<int64_t>(kFrameBufferSize);
}

}  // namespace zembrak::GenTL::ZBKCodec
