/*
 * Turns the bytes of a camera's description file into text, unpacking them with libzip when they
 * count as an archive. ExtractDescription sorts the input and passes archives on to
 * ExtractFirstEntry; other input is copied as plain text. The deleters free the libzip objects on
 * each return path, the entry before the archive it was opened from. An archive that cannot be
 * unpacked leaves the caller's string as it was.
 */
#include "ZembrakCameraAPI/internal/DescriptionArchive.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace zembrak::CameraAPI {

namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
// Covers the gap between creating the source and opening the archive: a failed
// zip_open_from_source leaves the source with the caller.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

ErrorType DescriptionArchive::ExtractFirstEntry(std::span<const uint8_t> bytes, std::string& text) {
    if (bytes.empty()) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes; it reads them in place, so they must outlive the
    // archive.
    std::unique_ptr<zip_source_t, SourceFree> source(
        zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error));
    zip_error_fini(&error);
    if (!source) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    zip_error_init(&error);
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source.get(), ZIP_RDONLY, &error));
    zip_error_fini(&error);
    if (!archive) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    // The archive owns the source from here on.
    source.release();

    if (zip_get_num_entries(archive.get(), 0) < 1) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    // libzip may not know the size, so the flag is checked before stat.size is used.
    if (zip_stat_index(archive.get(), 0, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0 ||
        stat.size > kMaxEntrySize) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    // The extra zero byte ends the strlen below when the entry holds no NUL of its own.
    std::vector<char> content(static_cast<std::size_t>(stat.size) + 1, '\0');
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), 0, 0));
    if (!entry) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    uint64_t filled = 0;
    while (filled < stat.size) {
        const zip_int64_t n = zip_fread(entry.get(), content.data() + filled, stat.size - filled);
        if (n <= 0) {
            return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
        }
        filled += static_cast<uint64_t>(n);
    }
    // An entry longer than declared is as broken as a shorter one.
    char extra = 0;
    if (zip_fread(entry.get(), &extra, 1) != 0) {
        return ZBK_ERROR_FAILED_TO_EXTRACT_XML_FILE;
    }
    text.assign(content.data(), std::strlen(content.data()));
    return text.empty() ? ZBK_ERROR_FAILED : ZBK_OK;
}

ErrorType DescriptionArchive::ExtractDescription(std::string_view fileName, std::span<const uint8_t> file,
                                                 std::string& text) {
    static constexpr uint8_t kZipMagic[] = {'P', 'K', 3, 4};
    const bool zipBytes = file.size() >= sizeof kZipMagic &&
                          std::equal(std::begin(kZipMagic), std::end(kZipMagic), file.begin());
    std::string lower(fileName);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool zipName = lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
    // Skips white space and the bytes of a UTF-8 byte order mark, so EF BB BF 0A 3C still counts
    // as XML text.
    const auto firstText = std::find_if(file.begin(), file.end(), [](uint8_t b) {
        return b != ' ' && b != '\t' && b != '\r' && b != '\n' && b != 0xEF && b != 0xBB && b != 0xBF;
    });
    const bool looksLikeXML = firstText != file.end() && *firstText == '<';
    // An empty file without a name lands here too and fails as an archive, while an empty file
    // named a.xml gives ZBK_ERROR_FAILED.
    if (zipBytes || zipName || (fileName.empty() && !looksLikeXML)) {
        return ExtractFirstEntry(file, text);
    }
    const auto end = std::find(file.begin(), file.end(), uint8_t{0});
    text.assign(file.begin(), end);
    return text.empty() ? ZBK_ERROR_FAILED : ZBK_OK;
}

}  // namespace zembrak::CameraAPI
