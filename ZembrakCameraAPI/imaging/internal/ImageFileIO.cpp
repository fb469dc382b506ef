/*
 * Writes and reads whole binary files through C stdio, turning null paths and failures into return
 * values; Length rewinds the file, so ReadExactly can follow it directly.
 */
#include "ZembrakCameraAPI/imaging/internal/ImageFileIO.h"

#include <sys/types.h>

namespace zembrak::CameraAPI {

ImageFileIO::WriteResult ImageFileIO::Write(const char* path, std::span<const std::uint8_t> bytes) {
    if (path == nullptr) {
        return WriteResult::OpenFailed;
    }
    std::FILE* raw = std::fopen(path, "wb");
    if (raw == nullptr) {
        return WriteResult::OpenFailed;
    }
    // Empty input skips fwrite, as its data pointer may be null, but the file is still created or
    // truncated.
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), raw) == bytes.size();
    // fclose flushes; a full disk often shows up only there.
    const bool closed = std::fclose(raw) == 0;
    return written && closed ? WriteResult::Ok : WriteResult::WriteFailed;
}

ImageFileIO::File ImageFileIO::OpenForReading(const char* path) {
    if (path == nullptr) {
        return File();
    }
    return File(std::fopen(path, "rb"));
}

std::int64_t ImageFileIO::Length(std::FILE* file) {
    if (fseeko(file, 0, SEEK_END) != 0) {
        return -1;
    }
    const off_t length = ftello(file);
    // A failed rewind also gives -1, so a valid length guarantees the position is at the start.
    if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
        return -1;
    }
    return std::int64_t(length);
}

bool ImageFileIO::ReadExactly(std::FILE* file, std::span<std::uint8_t> dst) {
    return dst.empty() || std::fread(dst.data(), 1, dst.size(), file) == dst.size();
}

}  // namespace zembrak::CameraAPI
