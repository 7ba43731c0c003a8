// Work files: written whole, removed without a word.
#include "connectors/ews/work_files.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qp::ews {

// Deletes and writes whole files, reporting trouble by return value or not at all, without
// throwing for file system errors.
void removeWorkFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

bool writeWorkFile(const std::string &path, const std::string &text) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // Flushing here makes a failed write of buffered bytes count in the result.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    std::fclose(file);
    return written;
}

} // namespace qp::ews
