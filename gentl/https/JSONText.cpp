/*
 * Reads single values out of JSON text by searching for their key, and writes flat JSON objects of
 * strings. There is no parse tree: both finders go through ScanValue, which locates the key,
 * undoes the escapes of a quoted value and leaves an unquoted one to the caller's lambda. The
 * finders tell a missing key from an empty value, while their plain counterparts turn both into an
 * empty string. Nothing is kept between calls.
 */
#include "gentl/https/JSONText.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "gentl/https/DiagnosticLine.h"

namespace zembrak::GenTL {
namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool IsWhiteSpace(char c) {
    return kWhiteSpace.find(c) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) {
        return s;  // white space only stays as it is
    }
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

// Reads exactly four hexadecimal digits, most significant first, so "00e9" gives 0xE9. Too few
// characters or a foreign one gives nothing.
std::optional<uint32_t> Hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) {
        return std::nullopt;
    }
    uint32_t v = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = s[i];
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
    }
    return v;
}

// Encodes one code point in one to four bytes: the lead byte holds the top bits and each further
// byte six more. 0x20AC becomes E2 82 AC. Surrogates are not checked here; QuotedString has
// already paired or refused them.
void AppendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The quoted string that starts at `open` (a double quote), escapes undone; nothing when it has no
// closing quote or holds a bad escape.
std::optional<std::string> QuotedString(std::string_view s, size_t open) {
    std::string out;
    for (size_t i = open + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps onto the character after the backslash; text that ends there has no closing quote
        // either.
        if (++i >= s.size()) {
            return std::nullopt;
        }
        switch (s[i]) {
            case '"':
            case '\\':
            case '/':
                out += s[i];
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto cp = Hex4(s, i + 1);
                if (!cp) {
                    return std::nullopt;
                }
                // Leaves i on the last digit, because the loop's own increment moves past it.
                i += 4;
                if (*cp >= 0xD800 && *cp < 0xDC00) {
                    // A high surrogate must be followed by its low half.
                    if (i + 2 >= s.size() || s[i + 1] != '\\' || s[i + 2] != 'u') {
                        return std::nullopt;
                    }
                    const auto low = Hex4(s, i + 3);
                    if (!low || *low < 0xDC00 || *low >= 0xE000) {
                        return std::nullopt;
                    }
                    i += 6;
                    *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*cp >= 0xDC00 && *cp < 0xE000) {
                    // A low half with no high half before it is not a character and has no valid
                    // UTF-8 form.
                    return std::nullopt;
                }
                AppendUTF8(out, *cp);
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// Where the value of `key` starts: right after `"key":`.
std::optional<size_t> ValueStart(std::string_view key, std::string_view text) {
    std::string pattern;
    pattern.reserve(key.size() + 3);
    pattern += '"';
    pattern += key;
    pattern += "\":";
    // The first match in the text counts, at whatever depth it stands. The key is compared as
    // written, without escaping, and the colon must follow its closing quote directly.
    const size_t at = text.find(pattern);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return at + pattern.size();
}

// The value of `key`: a quoted string (after white space) with its escapes undone, or else what
// `unquoted` makes of the text from `start` (right after the pattern) and `first` (its first character
// that is not white space). Scanning faults are reported and give nothing.
template <class Unquoted>
std::optional<std::string> ScanValue(std::string_view key, std::string_view text, Unquoted unquoted) {
    try {
        const auto start = ValueStart(key, text);
        if (!start) {
            return std::nullopt;
        }
        size_t first = *start;
        while (first < text.size() && IsWhiteSpace(text[first])) {
            ++first;
        }
        // Quoted values are handled here for both finders, so commas and braces inside a string
        // never end it.
        if (first < text.size() && text[first] == '"') {
            return QuotedString(text, first);
        }
        // Both positions are passed because the finders differ: JSONFindString starts at the first
        // visible character, JSONFindValue right after the colon.
        return unquoted(*start, first);
    } catch (const std::exception& e) {
        ErrorLine(std::string("JSON parsing error: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

// An unquoted value ends at a comma, a closing brace or white space, so `"a": 12 ,` gives "12".
// Nothing but white space after the colon counts as not found, yet `"a":,` gives an empty string.
std::optional<std::string> JSONFindString(std::string_view key, std::string_view json) {
    return ScanValue(key, json, [&](size_t, size_t first) -> std::optional<std::string> {
        if (first >= json.size()) {
            return std::nullopt;
        }
        size_t end = first;
        while (end < json.size() && json[end] != ',' && json[end] != '}' && !IsWhiteSpace(json[end])) {
            ++end;
        }
        return std::string(json.substr(first, end - first));
    });
}

// Use JSONFindString where a missing key or a bad escape must be told from an empty value.
std::string JSONGetString(std::string_view key, std::string_view json) {
    return JSONFindString(key, json).value_or(std::string());
}

// Unlike JSONFindString, keeps white space inside an unquoted value: `"a": 1 2 ,` gives "1 2". If
// the text ends after the colon, the result is an empty string instead of nothing.
std::optional<std::string> JSONFindValue(std::string_view key, std::string_view text) {
    return ScanValue(key, text, [&](size_t start, size_t) -> std::optional<std::string> {
        const size_t end = text.find_first_of(",}", start);
        // With no delimiter left, npos serves as the length and substr takes the rest of the text.
        return std::string(Trim(text.substr(start, end == std::string_view::npos ? end : end - start)));
    });
}

std::string JSONValueByKey(std::string_view key, std::string_view text) {
    return JSONFindValue(key, text).value_or(std::string());
}

// Returns the escaped characters without surrounding quotes, which the caller adds. A slash is
// left alone, though QuotedString accepts it escaped.
std::string JSONEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // Where char is signed, UTF-8 bytes from 0x80 up are negative; without the cast
                // they would pass for control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[7];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// Members come out in the map's key order, with every value as a string: a = 1 gives {"a":"1"},
// and an empty map gives {}. No space is written before the colon, which ValueStart depends on to
// find a key.
std::string JSONFromStringMap(const std::map<std::string, std::string>& members) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) {
            out += ',';
        }
        first = false;
        out += '"';
        out += JSONEscape(key);
        out += "\":\"";
        out += JSONEscape(value);
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace zembrak::GenTL
