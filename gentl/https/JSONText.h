#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// The small JSON texts of the HTTPS cameras: plain text scans for one member's value and a writer of
// flat objects of string members. Not a JSON parser: the first occurrence of `"key":` anywhere in the
// text is taken, also inside another member's value. Quoted values have every JSON escape undone
// ("\/", "\n", "\u00e9", ...); a quoted value with a bad escape or without its closing quote is absent.
namespace zembrak::GenTL {

// The value of `key`: after the pattern and white space, a quoted string, or else the run of characters
// up to the first comma, closing brace, white space or the end. Empty when absent.
std::string JSONGetString(std::string_view key, std::string_view json);
// As JSONGetString, but absent (or unreadable) gives nothing, so a caller can tell it from "".
std::optional<std::string> JSONFindString(std::string_view key, std::string_view json);

// The value of `key` in a camera's short reply: after the pattern, a quoted string (white space before
// it allowed), or else the text up to the first comma or closing brace, trimmed. Empty when absent.
std::string JSONValueByKey(std::string_view key, std::string_view text);
std::optional<std::string> JSONFindValue(std::string_view key, std::string_view text);

// "{}" for no members, else {"key":"value",...} in ascending byte order of the keys, without blanks.
// Keys and values are escaped ('"', '\' and control characters), so no value can add a member.
std::string JSONFromStringMap(const std::map<std::string, std::string>& members);

std::string JSONEscape(std::string_view text);

}  // namespace zembrak::GenTL
