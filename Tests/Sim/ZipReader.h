/*
 * Reads the first entry of an in-memory zip archive into a string through libzip, returning
 * nullopt when the archive can't be opened or the entry is missing, 64 MiB or larger, or reads
 * short.
 */
#pragma once
// First entry of an in-memory zip archive (libzip), for checking zipped descriptions in tests.
#include <zip.h>

#include <optional>
#include <string>
#include <vector>

namespace zvtest {

inline std::optional<std::string> unzipFirstEntry(const std::vector<uint8_t>& archive)
{
    zip_error_t error;
    zip_error_init(&error);
    // A zero last flag leaves the buffer owned by the vector, so the archive must outlive the
    // source and the archive.
    zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!src)
        return std::nullopt;
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        // A failed open leaves the source with the caller; after a successful open, zip_close
        // releases it.
        zip_source_free(src);
        return std::nullopt;
    }
    std::optional<std::string> result;
    zip_stat_t st;
    // 64u << 20 is 64 MiB; larger entries yield nullopt.
    if (zip_get_num_entries(z, 0) > 0 && zip_stat_index(z, 0, 0, &st) == 0 && st.size < (64u << 20)) {
        if (zip_file_t* f = zip_fopen_index(z, 0, 0)) {
            std::string text(st.size, '\0');
            // A short or failed read leaves result empty.
            if (zip_fread(f, text.data(), st.size) == static_cast<zip_int64_t>(st.size))
                result = std::move(text);
            zip_fclose(f);
        }
    }
    zip_close(z);
    return result;
}

} // namespace zvtest
