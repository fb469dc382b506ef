#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zembrak::platform {

// The user's settings: an INI file plus environment overrides.
//
// File: $ZEMBRAK_SETTINGS, else ${XDG_CONFIG_HOME:-$HOME/.config}/zembrak/settings.ini. A missing file
// simply means no settings. Format: "key = value" lines, optional "[section]" headers, whole-line comments
// starting with ';' or '#'. A value may be wrapped in double quotes; there are no inline comments, so a
// value may itself contain ';' or '#'. Section and key names are case-insensitive; a key inside a section
// is addressed as "Section.Key", a key before any section by its bare name. The last duplicate wins.
//
// Environment: ZEMBRAK_<KEY> (upper case, '.' written as '_') overrides the file, e.g.
// ZEMBRAK_ZU3DATATRANSFERSIZE=-1. It is consulted on every lookup.
class Settings {
public:
    // Looks a variable up; nullopt when unset. Tests pass their own table instead of the process's.
    using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
    static EnvLookup SystemEnvironment();

    static constexpr std::string_view kZU3DataTransferSize = "ZU3DataTransferSize";
    static constexpr std::string_view kZU3UsbIds = "ZU3UsbIds";
    static constexpr std::string_view kZU3FirmwareUnlockToken = "ZU3FirmwareUnlockToken";
    static constexpr std::string_view kCameraTrustFile = "CameraTrustFile";
    static constexpr std::string_view kCameraTrustDir = "CameraTrustDir";
    static constexpr std::string_view kLegacyCameraTLS = "LegacyCameraTLS";
    static constexpr std::string_view kGevPacketRing = "GevPacketRing";
    static constexpr std::string_view kGevReceivePriority = "GevReceivePriority";
    static constexpr std::string_view kConvertThreads = "ConvertThreads";

    Settings() : env_(SystemEnvironment()) {}

    // Where the settings file is looked for; empty when neither the variables nor a home folder tell.
    static std::filesystem::path FilePath(const EnvLookup& env = SystemEnvironment());
    // $ZEMBRAK_DATA_DIR, else ${XDG_DATA_HOME:-$HOME/.local/share}/zembrak/. Not created here.
    static std::filesystem::path DataDirectory(const EnvLookup& env = SystemEnvironment());

    // Reads the settings file found by FilePath(). Never fails: an unreadable file is reported in
    // Problems() and leaves only the environment.
    static Settings Load(const EnvLookup& env = SystemEnvironment());
    // A missing file gives empty settings and no error; other read failures set `ec`.
    static Settings LoadFile(const std::filesystem::path& path, std::error_code& ec,
                             const EnvLookup& env = SystemEnvironment());
    static Settings Parse(std::string_view text, const EnvLookup& env = SystemEnvironment());

    std::optional<std::string> Get(std::string_view key) const;
    // Decimal with optional sign, or 0x-prefixed hexadecimal; nullopt when absent or not a number.
    std::optional<int64_t> GetInteger(std::string_view key) const;
    // 1/0, true/false, yes/no, on/off; nullopt when absent or none of these.
    std::optional<bool> GetBool(std::string_view key) const;

    // Items separated by commas and/or blanks (e.g. the "vendor:product" pairs of ZU3UsbIds); empty when
    // absent.
    std::vector<std::string> GetList(std::string_view key) const;

    // One line per ignored input line ("settings.ini:3: ..."), for diagnostics.
    const std::vector<std::string>& Problems() const { return problems_; }

    // The environment variable that overrides `key`.
    static std::string EnvironmentName(std::string_view key);

private:
    explicit Settings(EnvLookup env) : env_(std::move(env)) {}
    void ParseInto(std::string_view text, std::string_view origin);

    EnvLookup env_;
    std::map<std::string, std::string> values_;  // lower-cased "section.key" -> value
    std::vector<std::string> problems_;
};

}  // namespace zembrak::platform
