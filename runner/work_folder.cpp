// Listing the work folder's files and removing the job's own.
#include "runner/work_folder.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace qp::runner {

std::set<WorkFolderFile> listWorkFolderFiles(const std::string &folder) {
    std::set<WorkFolderFile> files;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        struct stat st;
        // The entry itself, not what a symbolic link names.
        if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        files.insert({entry.path().filename().string(), static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)});
    }
    return files;
}

int removeFilesCreatedSince(const std::string &folder, const std::set<WorkFolderFile> &atStart) {
    int removed = 0;
    for (const WorkFolderFile &file : listWorkFolderFiles(folder)) {
        if (atStart.count(file))
            continue;
        std::error_code ignored; // a file that cannot go stays, as a folder does
        if (std::filesystem::remove(std::filesystem::path(folder) / file.name, ignored))
            ++removed;
    }
    return removed;
}

} // namespace qp::runner
