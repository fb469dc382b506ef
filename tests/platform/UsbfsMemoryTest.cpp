/*
 * Checks how UsbfsMemoryLimit turns the text of a usbfs_memory_mb file into a limit in bytes, by
 * writing each case's text to a file in a temporary directory.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "platform/UsbfsMemory.h"
#include "tests/platform/TempDir.h"

namespace zembrak::platform {
namespace {

TEST(UsbfsMemory, TheModuleParameterInBytes) {
    struct Case {
        const char* text;  // null: no file
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"16\n", 16u << 20},
        {"1000\n", uint64_t{1000} << 20},
        // 0 is the kernel's "no limit".
        {"0\n", std::nullopt},
        // Unreadable or not a number: the kernel's default is assumed.
        {nullptr, kUsbfsDefaultMemoryMb << 20},
        {"", kUsbfsDefaultMemoryMb << 20},
        {"lots\n", kUsbfsDefaultMemoryMb << 20},
        {"-5\n", kUsbfsDefaultMemoryMb << 20},
        {"99999999999999999999\n", kUsbfsDefaultMemoryMb << 20},
    };
    TempDir dir;
    for (const auto& c : cases) {
        const auto path = dir.path() / "usbfs_memory_mb";
        // The cases share one path, so the earlier file has to go first: without this the null
        // case would read the "0" written just before it and get no limit instead of the default.
        std::filesystem::remove(path);
        if (c.text != nullptr) {
            std::ofstream(path) << c.text;
        }
        EXPECT_EQ(UsbfsMemoryLimit(path.string()), c.bytes) << (c.text != nullptr ? c.text : "(no file)");
    }
}

}  // namespace
}  // namespace zembrak::platform
