/*
 * The tests feed Settings with text, files and made-up environments, and check what its getters
 * return. Parse() takes the text directly, while Load() first finds the file through the
 * environment lookup; in both, a variable from that lookup wins over the entry in the file. Lines
 * or files that cannot be used end up in Problems() and leave the remaining settings usable. A
 * missing or unconvertible value comes back as std::nullopt, which keeps it distinct from 0 or
 * false.
 */
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "TempDir.h"

using zembrak::platform::Settings;

namespace {

// A fixed environment, so tests neither depend on nor change the process's own.
Settings::EnvLookup Env(std::map<std::string, std::string> vars) {
    // The lookup owns its map, so it can be kept and called after Env() has returned. An unset
    // variable gives std::nullopt and an empty one an empty string, a difference the XDG cases
    // below depend on.
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        const auto it = vars.find(name);
        if (it == vars.end()) {
            return std::nullopt;
        }
        return it->second;
    };
}

const Settings::EnvLookup kNoEnv = Env({});

constexpr char kSample[] =
    "\xEF\xBB\xBF; written by hand\r\n"
    "ZU3DataTransferSize = -1\r\n"
    "# another comment\n"
    "ZU3UsbIds=1d6b:0104, 04b4:00f1\n"
    "  ZU3FirmwareUnlockToken = \"a;b#c\"  \n"
    "\n"
    "[Trust]\n"
    "CameraTrustFile = /etc/zembrak/trust.pem\n"
    "LegacyCameraTLS = Yes\n"
    "[ trust ]\n"
    "legacycameratls = off\n"
    "no equals sign here\n"
    "[broken\n"
    " = value without key\n"
    "Size = 0x10\n";

}  // namespace

TEST(Settings, ParsesKeysSectionsCommentsAndQuotes) {
    const Settings s = Settings::Parse(kSample, kNoEnv);
    // This line ends in CRLF, so the exact match also shows that the carriage return is not kept
    // in the value.
    EXPECT_EQ(s.Get(Settings::kZU3DataTransferSize), "-1");
    EXPECT_EQ(s.GetInteger(Settings::kZU3DataTransferSize), -1);
    EXPECT_EQ(s.Get("zu3usbids"), "1d6b:0104, 04b4:00f1");
    EXPECT_EQ(s.GetList(Settings::kZU3UsbIds), (std::vector<std::string>{"1d6b:0104", "04b4:00f1"}));
    EXPECT_TRUE(s.GetList("absent").empty());
    // Both commas and white space separate entries, and empty ones are skipped: "b c" gives two
    // entries, while the doubled and the outer commas add none.
    EXPECT_EQ(Settings::Parse("L = ,a,,b c\t, ", kNoEnv).GetList("L"),
              (std::vector<std::string>{"a", "b", "c"}));
    // Inside quotes ';' and '#' are ordinary characters; the quotes themselves are removed.
    EXPECT_EQ(s.Get(Settings::kZU3FirmwareUnlockToken), "a;b#c");
    EXPECT_EQ(s.Get("Trust.CameraTrustFile"), "/etc/zembrak/trust.pem");
    EXPECT_EQ(s.Get(Settings::kCameraTrustFile), std::nullopt) << "a section key is not a top-level key";
    // "[Trust]" sets Yes, then "[ trust ]" sets off: spaces and case in the header make no
    // difference, so both write the same key.
    EXPECT_EQ(s.GetBool("TRUST.LegacyCameraTLS"), false) << "the later duplicate wins, names ignore case";
    // The bad section header is ignored and the keys after it stay in the last good section.
    EXPECT_EQ(s.GetInteger("trust.size"), 16);
    EXPECT_EQ(s.Problems().size(), 3u);
    ASSERT_FALSE(s.Problems().empty());
    EXPECT_EQ(s.Problems()[0], "settings:12: expected key = value");
}

TEST(Settings, ValueConversions) {
    struct Case {
        const char* value;
        std::optional<int64_t> integer;
        std::optional<bool> flag;
    };
    // Each text goes through both conversions, and only 0 and 1 are valid as both. Integers may be
    // decimal or hexadecimal and must use up the whole text, so "12abc" and "0x" give nothing. The
    // limits of int64_t are accepted, but one above the maximum is refused, not clamped. Other
    // numbers, such as -1, are no booleans.
    const Case cases[] = {
        {"0", 0, false},
        {"1", 1, true},
        {"-1", -1, std::nullopt},
        {"0x7FFFFFFF", 0x7FFFFFFF, std::nullopt},
        {"0xffffffff", 0xFFFFFFFFLL, std::nullopt},
        {"9223372036854775807", INT64_MAX, std::nullopt},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"-9223372036854775808", INT64_MIN, std::nullopt},
        {"12abc", std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"ON", std::nullopt, true},
        {"no", std::nullopt, false},
        {"true", std::nullopt, true},
    };
    for (const Case& c : cases) {
        const Settings s = Settings::Parse(std::string("Key=") + c.value, kNoEnv);
        EXPECT_EQ(s.GetInteger("Key"), c.integer) << c.value;
        EXPECT_EQ(s.GetBool("Key"), c.flag) << c.value;
    }
}

TEST(Settings, EnvironmentOverridesTheFile) {
    // A variable's name is ZEMBRAK_ followed by the key in capitals, with the dot after a section
    // turned into an underscore: Trust.CameraTrustDir becomes ZEMBRAK_TRUST_CAMERATRUSTDIR. The
    // file's 4096 and /a must therefore give way to -1 and /b.
    const Settings s = Settings::Parse("ZU3DataTransferSize=4096\n[Trust]\nCameraTrustDir=/a\n",
                                       Env({{"ZEMBRAK_ZU3DATATRANSFERSIZE", "-1"},
                                            {"ZEMBRAK_TRUST_CAMERATRUSTDIR", "/b"},
                                            {"ZEMBRAK_LEGACYCAMERATLS", "1"}}));
    EXPECT_EQ(s.GetInteger(Settings::kZU3DataTransferSize), -1);
    EXPECT_EQ(s.Get("Trust.CameraTrustDir"), "/b");
    EXPECT_EQ(s.GetBool(Settings::kLegacyCameraTLS), true) << "an override needs no file entry";
    EXPECT_EQ(Settings::EnvironmentName("ZU3UsbIds"), "ZEMBRAK_ZU3USBIDS");
}

TEST(Settings, FileLocationFollowsTheVariables) {
    struct Case {
        std::map<std::string, std::string> env;
        const char* file;
        const char* data;
    };
    // The program's own variables come first, then the XDG ones, then the defaults under HOME. An
    // XDG folder gets "zembrak/" appended, whereas ZEMBRAK_SETTINGS names the file itself and
    // ZEMBRAK_DATA_DIR the folder itself. The data directory ends in a slash even when the
    // variable has none, as "/data" becomes "/data/".
    const Case cases[] = {
        {{{"HOME", "/home/u"}}, "/home/u/.config/zembrak/settings.ini", "/home/u/.local/share/zembrak/"},
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "/dat"}},
         "/cfg/zembrak/settings.ini",
         "/dat/zembrak/"},
        // Relative XDG values are invalid and ignored; empty ones count as unset.
        {{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", ""}},
         "/home/u/.config/zembrak/settings.ini",
         "/home/u/.local/share/zembrak/"},
        {{{"HOME", "/home/u"},
          {"XDG_CONFIG_HOME", "/cfg"},
          {"ZEMBRAK_SETTINGS", "/x/my.ini"},
          {"ZEMBRAK_DATA_DIR", "/data"}},
         "/x/my.ini",
         "/data/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Settings::FilePath(Env(c.env)), c.file);
        EXPECT_EQ(Settings::DataDirectory(Env(c.env)), c.data);
    }
}

TEST(Settings, LoadReadsTheFileAndToleratesAMissingOne) {
    TempDir dir;
    const auto file = dir.path() / "zembrak" / "settings.ini";
    // Opening an ofstream does not create folders, so they have to exist first.
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, destroyed at the end of this statement, so the text is written
    // and the file closed before Load() reads it.
    std::ofstream(file) << "CameraTrustDir=/trust\n";

    const Settings viaXdg = Settings::Load(Env({{"XDG_CONFIG_HOME", dir.path().string()}}));
    EXPECT_EQ(viaXdg.Get(Settings::kCameraTrustDir), "/trust");
    EXPECT_TRUE(viaXdg.Problems().empty());

    const auto missingPath = dir.path() / "absent.ini";
    const Settings missing = Settings::Load(Env({{"ZEMBRAK_SETTINGS", missingPath.string()}}));
    EXPECT_EQ(missing.Get(Settings::kCameraTrustDir), std::nullopt);
    EXPECT_TRUE(missing.Problems().empty());
    std::error_code ec;
    // LoadFile() treats a missing file the same way: having no settings file is a normal state, so
    // `ec` stays clear.
    Settings::LoadFile(missingPath, ec, kNoEnv);
    EXPECT_FALSE(ec);

    // A folder in place of the file is reported, not fatal, and overrides still apply.
    const Settings notAFile =
        Settings::Load(Env({{"ZEMBRAK_SETTINGS", dir.path().string()}, {"ZEMBRAK_CAMERATRUSTDIR", "/env"}}));
    EXPECT_EQ(notAFile.Problems().size(), 1u);
    EXPECT_EQ(notAFile.Get(Settings::kCameraTrustDir), "/env");
}
