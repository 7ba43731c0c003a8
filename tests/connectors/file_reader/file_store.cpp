// Scanning the file reader's store.
#include "tests/connectors/file_reader/file_store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "qp/codes.h"
#include "tests/connectors/common/item_text.h"

namespace fs = std::filesystem;

namespace qp::testconnector {

namespace {

// The first line that starts with "Class:" decides, and the text after those six characters is
// looked up. A name that is not known gives FolderMail, while a missing file or line gives 0.
int folderClass(const fs::path &directory) {
    std::ifstream file(directory / "folder.txt");
    std::string line;
    while (std::getline(file, line))
        if (line.rfind("Class:", 0) == 0)
            return folderTypeCode(line.substr(6)).value_or(FolderMail);
    return 0;
}

// Works depth first and adds a folder before going into its sub-folders. The root comes in with an
// empty path, so it is not listed and item files directly in it are not served. A folder "a"
// holding "b" yields "a", then "a^b".
void scan(const fs::path &directory, const std::string &path, std::vector<StoreFolder> &out) {
    std::error_code error;
    std::vector<fs::path> folders, items;
    for (const auto &entry : fs::directory_iterator(directory, error)) {
        if (entry.is_directory(error))
            folders.push_back(entry.path());
        else if (entry.path().extension() == ".item")
            items.push_back(entry.path());
    }
    // A directory iterator promises no order. Sorting keeps folder numbers and item positions the
    // same from one scan to the next.
    std::sort(folders.begin(), folders.end());
    std::sort(items.begin(), items.end());
    if (!path.empty()) {
        StoreFolder folder{path, directory.string() + "/", folderClass(directory), {}};
        for (const auto &item : items)
            folder.items.push_back(item.string());
        out.push_back(std::move(folder));
    }
    for (const auto &sub : folders)
        scan(sub, path.empty() ? sub.filename().string() : path + "^" + sub.filename().string(), out);
}

} // namespace

std::vector<StoreFolder> scanStore(const std::string &root) {
    std::vector<StoreFolder> out;
    std::error_code error;
    if (fs::is_directory(root, error))
        scan(fs::path(root), "", out);
    return out;
}

} // namespace qp::testconnector
