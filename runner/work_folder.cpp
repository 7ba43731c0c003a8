// Listing the work folder's files and removing the job's own.
#include "runner/work_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/directory_search.h"

namespace qp::runner {

std::set<WorkFolderFile> listWorkFolderFiles(const std::string &folder) {
    std::set<WorkFolderFile> files;
    auto entries = platform::searchDirectory(folder, "*");
    if (!entries.ok())
        return files;
    // A link to a folder counts as a folder: it is never removed.
    for (const platform::DirectoryEntry &entry : *entries)
        if (!entry.isDirectory)
            files.insert({entry.name, entry.device, entry.inode});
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
