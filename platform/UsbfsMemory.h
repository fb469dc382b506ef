#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zembrak::platform {

// Linux's usbfs, through which libusb reaches USB devices, refuses a transfer once the memory of all
// transfers in flight (of every process) would pass this module parameter, in MiB; 0 means no limit.
inline constexpr const char* kUsbfsMemoryLimitPath = "/sys/module/usbcore/parameters/usbfs_memory_mb";
// The kernel's default, assumed when the parameter cannot be read.
inline constexpr uint64_t kUsbfsDefaultMemoryMb = 16;

// The limit in bytes; nullopt when the parameter says there is none.
std::optional<uint64_t> UsbfsMemoryLimit(const std::string& path = kUsbfsMemoryLimitPath);

}  // namespace zembrak::platform
