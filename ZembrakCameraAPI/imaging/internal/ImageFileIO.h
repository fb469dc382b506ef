#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>

namespace zembrak::CameraAPI {

// Binary file access for the image files, through the C runtime's stdio.
class ImageFileIO {
public:
    struct Close {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, Close>;

    enum class WriteResult {
        Ok,
        OpenFailed,   // the file could not be created
        WriteFailed,  // created, but not every byte reached it
    };

    // Creates or truncates `path` ("wb") and writes `bytes`. A null path cannot be opened.
    static WriteResult Write(const char* path, std::span<const std::uint8_t> bytes);

    // Opens `path` for binary reading; empty when it cannot be opened or is null.
    static File OpenForReading(const char* path);

    // The length of an open file, found by seeking to its end; the position is back at the start
    // afterwards. -1 when the length cannot be determined.
    static std::int64_t Length(std::FILE* file);

    // Reads exactly dst.size() bytes; false on a short read.
    static bool ReadExactly(std::FILE* file, std::span<std::uint8_t> dst);
};

}  // namespace zembrak::CameraAPI
