/*
 * Builds a zip archive for the tests: libzip writes a uniquely named file under /tmp, whose bytes
 * are then read back in blocks before the file is deleted.
 */
#include "tests/camera/TestZip.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>

namespace zembrak::CameraAPI {

std::vector<uint8_t> Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    char path[] = "/tmp/zbk_camera_zip_XXXXXX";
    const int fd = mkstemp(path);
    close(fd);
    int error = 0;
    zip_t* archive = zip_open(path, ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const auto& [name, text] : entries) {
        // With 0 as last argument the source refers to the caller's text without copying it. The
        // bytes are read in zip_close, so entries must stay alive until then.
        zip_source_t* source = zip_source_buffer(archive, text.data(), text.size(), 0);
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::vector<uint8_t> bytes;
    if (std::FILE* file = std::fopen(path, "rb"); file != nullptr) {
        uint8_t block[4096];
        std::size_t n = 0;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
            bytes.insert(bytes.end(), block, block + n);
        }
        std::fclose(file);
    }
    std::remove(path);
    return bytes;
}

}  // namespace zembrak::CameraAPI
