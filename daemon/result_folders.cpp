// The list of folders the daemon uploaded from.
#include "daemon/result_folders.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/file_commit.h"

namespace qp::daemon {

namespace {

// Oldest folders are dropped beyond this many.
constexpr std::size_t kMaxFolders = 10000;

// Keeps a persistent list of folders, oldest first, and answers whether a folder is on it. Member
// names are cut down to a checked folder by uploadedFolderOf, and noteUploadedFolders adds the new
// ones and replaces the file as a whole. Nothing is cached: each question and each addition reads
// the file again, so a list that cannot be opened counts as empty.
std::string listPath() { return daemonFolders().data + "result-folders.txt"; }

std::vector<std::string> readList() {
    std::vector<std::string> folders;
    std::ifstream in(listPath());
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line.front() == '/' && line.back() == '/')
            folders.push_back(line);
    return folders;
}

} // namespace

std::string uploadedFolderOf(const std::string &memberName) {
    if (memberName.empty() || memberName.front() != '/')
        return {};
    // The leading "/" checked above means a slash is always found; "/x.txt" gives the folder "/".
    const std::size_t cut = memberName.rfind('/');
    const std::string folder = memberName.substr(0, cut + 1);
    // The list holds one folder per line, so a line break inside a name would turn one entry into
    // two.
    if (folder.find('\\') != std::string::npos || folder.find('\n') != std::string::npos ||
        folder.find('\r') != std::string::npos)
        return {};
    std::size_t start = 1;
    for (std::size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '/')
            continue;
        // "/a/../b.txt" gives the steps "a" and "..", and the second refuses the whole name;
        // "//b.txt" is refused for its empty step.
        const std::string step = folder.substr(start, i - start);
        if (step.empty() || step == "." || step == "..")
            return {};
        start = i + 1;
    }
    return folder;
}

void noteUploadedFolders(const std::vector<std::string> &memberNames) {
    std::vector<std::string> folders = readList();
    bool added = false;
    for (const std::string &name : memberNames) {
        const std::string folder = uploadedFolderOf(name);
        // Searching the growing list also drops duplicates within memberNames. A folder already
        // listed keeps its old place.
        if (folder.empty() || std::find(folders.begin(), folders.end(), folder) != folders.end())
            continue;
        folders.push_back(folder);
        added = true;
    }
    if (!added)
        return;
    // New folders are at the back, so cutting the front drops the oldest: 10003 entries lose the
    // first 3.
    if (folders.size() > kMaxFolders)
        folders.erase(folders.begin(), folders.end() - static_cast<std::ptrdiff_t>(kMaxFolders));
    const std::string part = listPath() + ".part";
    std::FILE *out = std::fopen(part.c_str(), "wbe");
    bool whole = out != nullptr;
    for (const std::string &folder : folders)
        whole = whole && std::fprintf(out, "%s\n", folder.c_str()) > 0;
    // The file is closed even when a line failed, and a failing close also keeps the old list in
    // place.
    if (out)
        whole = (std::fclose(out) == 0) && whole;
    Status committed = whole ? platform::commitFile(part, listPath(), platform::CommitMode::Replace)
                             : Status::failure("cannot write " + part);
    if (!committed) {
        std::remove(part.c_str());
        DaemonLog("Cannot keep the list of upload folders %s: %s", listPath().c_str(), committed.message().c_str());
    }
}

bool isUploadedFolder(const std::string &folder) {
    const std::vector<std::string> folders = readList();
    return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

} // namespace qp::daemon
