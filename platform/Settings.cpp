/*
 * Turns INI text into a map of lower-cased names and answers typed lookups from it. Load chooses
 * the path and LoadFile reads it; LoadFile and Parse both feed ParseInto, which notes a bad line
 * and carries on with the next. GetInteger, GetBool and GetList all start from Get, so an
 * environment override is parsed by the same rules as a value from the file.
 */
#include "platform/Settings.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zembrak::platform {
namespace {

constexpr std::uintmax_t kMaxFileSize = 1 << 20;  // a settings file is a few lines; refuse anything huge

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through
// intact.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Treats a variable that is set but empty as unset, so that the path lookups move on to their next
// choice.
std::optional<std::string> NonEmpty(const Settings::EnvLookup& env, const char* name) {
    auto v = env(name);
    if (v && v->empty()) {
        return std::nullopt;
    }
    return v;
}

// XDG base-directory variables count only when they hold an absolute path.
std::optional<std::filesystem::path> XdgDir(const Settings::EnvLookup& env, const char* name) {
    auto v = NonEmpty(env, name);
    if (!v || (*v)[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(*v);
}

// HOME comes first; the account database is asked only when it is unset or empty.
std::optional<std::filesystem::path> Home(const Settings::EnvLookup& env) {
    if (auto home = NonEmpty(env, "HOME")) {
        return std::filesystem::path(*home);
    }
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r puts the strings of the entry in this buffer and pw_dir points into it, so the
    // path is built before the buffer goes away. An entry that does not fit counts as no home.
    std::string buffer(16384, '\0');
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path(found->pw_dir);
    }
    return std::nullopt;
}

}  // namespace

Settings::EnvLookup Settings::SystemEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (v == nullptr) {
            return std::nullopt;
        }
        // Copied at once, since a later change of the environment may overwrite what getenv
        // returned.
        return std::string(v);
    };
}

std::filesystem::path Settings::FilePath(const EnvLookup& env) {
    if (auto explicitPath = NonEmpty(env, "ZEMBRAK_SETTINGS")) {
        return *explicitPath;
    }
    if (auto config = XdgDir(env, "XDG_CONFIG_HOME")) {
        return *config / "zembrak" / "settings.ini";
    }
    if (auto home = Home(env)) {
        return *home / ".config" / "zembrak" / "settings.ini";
    }
    return {};
}

std::filesystem::path Settings::DataDirectory(const EnvLookup& env) {
    if (auto explicitDir = NonEmpty(env, "ZEMBRAK_DATA_DIR")) {
        // Appending an empty name gives the path its trailing slash: /srv/data becomes /srv/data/.
        return std::filesystem::path(*explicitDir) / "";
    }
    if (auto data = XdgDir(env, "XDG_DATA_HOME")) {
        return *data / "zembrak" / "";
    }
    if (auto home = Home(env)) {
        return *home / ".local" / "share" / "zembrak" / "";
    }
    return {};
}

Settings Settings::Load(const EnvLookup& env) {
    const std::filesystem::path path = FilePath(env);
    if (path.empty()) {
        return Settings(env);
    }
    std::error_code ec;
    Settings s = LoadFile(path, ec, env);
    if (ec) {
        // The error ends up as a line among the parse problems, because Load has no other way to
        // report it.
        s.problems_.push_back(path.string() + ": " + ec.message());
    }
    return s;
}

Settings Settings::LoadFile(const std::filesystem::path& path, std::error_code& ec, const EnvLookup& env) {
    Settings s(env);
    ec.clear();
    const auto status = std::filesystem::status(path, ec);
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        // status() may report a missing file through ec as well; cleared, it counts as having no
        // settings.
        if (status.type() == std::filesystem::file_type::not_found) {
            ec.clear();
        }
        return s;
    }
    // Symbolic links are followed, so a link to a regular file passes. A FIFO must not get
    // through: opening one for reading can block until a writer appears.
    if (status.type() != std::filesystem::file_type::regular) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return s;
    }
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        return s;
    }
    // The limit is 1,048,576 bytes; a file of exactly that size is still read.
    if (size > kMaxFileSize) {
        ec = std::make_error_code(std::errc::file_too_large);
        return s;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Streams do not promise to set errno, and an error code of 0 would read as success, so
        // EIO stands in for it.
        ec = std::error_code(errno != 0 ? errno : EIO, std::system_category());
        return s;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    s.ParseInto(text, path.filename().string());
    return s;
}

Settings Settings::Parse(std::string_view text, const EnvLookup& env) {
    Settings s(env);
    s.ParseInto(text, "settings");
    return s;
}

void Settings::ParseInto(std::string_view text, std::string_view origin) {
    // Trim does not remove a byte order mark, which would otherwise become part of the first key
    // or hide the '[' of a first header.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    std::string section;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // The last line may lack a newline. Then end is npos, and npos + 1 wraps to 0, which would
        // read the same line forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        const std::string_view line = Trim(raw);
        auto complain = [&](std::string_view why) {
            problems_.push_back(std::string(origin) + ':' + std::to_string(lineNumber) + ": " +
                                std::string(why));
        };
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            // A lone "[" fails the first test, so size() - 2 is not computed for one character.
            // "[]" and "[ ]" fail the second. After a bad header the previous section stays in
            // force.
            if (line.back() != ']' || Trim(line.substr(1, line.size() - 2)).empty()) {
                complain("malformed section header");
                continue;
            }
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // The first '=' splits the line, so "a = b=c" gives key "a" and value "b=c".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            complain("expected key = value");
            continue;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        if (key.empty()) {
            complain("empty key");
            continue;
        }
        // Quotes come off after trimming, so blanks inside them survive. The length test keeps a
        // value that is a single quote mark as it is. There are no escapes.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        // Under "[USB]", "Size = 4" is stored as "usb.size". A line "USB.Size = 4" before any
        // section reaches the same entry.
        values_[section.empty() ? Lower(key) : section + '.' + Lower(key)] = std::string(value);
    }
}

// Works byte by byte: "Usb.port-2" becomes ZEMBRAK_USB_PORT_2. Different keys can share a
// variable, as "a.b" and "a_b" do.
std::string Settings::EnvironmentName(std::string_view key) {
    std::string name = "ZEMBRAK_";
    for (char c : key) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            c = '_';
        }
        name += c;
    }
    return name;
}

std::optional<std::string> Settings::Get(std::string_view key) const {
    if (env_) {
        // A variable that is set but empty still wins here and hides the file's value, unlike in
        // the path lookups.
        if (auto v = env_(EnvironmentName(key))) {
            return v;
        }
    }
    const auto it = values_.find(Lower(key));
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// The sign is taken off first and the digits are read unsigned, so "-0x10" gives -16. A value
// outside the int64_t range gives nullopt instead of being clamped.
std::optional<int64_t> Settings::GetInteger(std::string_view key) const {
    const auto text = Get(key);
    if (!text) {
        return std::nullopt;
    }
    std::string_view s = Trim(*text);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // A leading zero alone does not mean octal: "010" is 10. A bare "0x" stays decimal and fails
    // at the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    uint64_t magnitude = 0;
    const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    // The whole text must be consumed, so "12k" is refused. A second sign, as in "--5", fails too,
    // since from_chars takes none for unsigned types.
    if (s.empty() || err != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMaxPositive + 1) {
            return std::nullopt;
        }
        // The magnitude of INT64_MIN is one more than INT64_MAX, so it cannot be converted first
        // and negated afterwards.
        return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
    }
    if (magnitude > kMaxPositive) {
        return std::nullopt;
    }
    return static_cast<int64_t>(magnitude);
}

std::vector<std::string> Settings::GetList(std::string_view key) const {
    std::vector<std::string> items;
    const auto text = Get(key);
    if (!text) {
        return items;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(", \t");
        // A separator at the very front yields no item, so runs of them collapse. "a, b" gives
        // "a", then skips the blank, then gives "b" with end at npos.
        if (end != 0) {
            items.emplace_back(rest.substr(0, end));
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return items;
}

std::optional<bool> Settings::GetBool(std::string_view key) const {
    const auto text = Get(key);
    if (!text) {
        return std::nullopt;
    }
    const std::string v = Lower(Trim(*text));
    if (v == "1" || v == "true" || v == "yes" || v == "on") {
        return true;
    }
    if (v == "0" || v == "false" || v == "no" || v == "off") {
        return false;
    }
    return std::nullopt;
}

}  // namespace zembrak::platform
