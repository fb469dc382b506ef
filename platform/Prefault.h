#pragma once

#include <cstdint>
#include <span>

namespace zembrak::platform {

// Makes memory resident and writable before it is needed. Fresh memory from new[] is only address space:
// the system finds and zeroes a page the first time it is written, and that first write is then a page
// fault. A receive path that writes a frame into fresh memory pays one per 4 KiB page (a thousand per 4 MiB
// frame), on the thread that must keep up with the camera; faulted in beforehand, the same memory costs
// the writer nothing extra.
class Prefault {
public:
    // Every page that holds a byte of `bytes`, ready to be written without a fault; the bytes themselves
    // are not changed. MADV_POPULATE_WRITE where the kernel has it (Linux 5.14), else a read and write
    // back of one byte per page, which is safe only while no other thread writes the memory.
    static void Writable(std::span<uint8_t> bytes);
};

}  // namespace zembrak::platform
