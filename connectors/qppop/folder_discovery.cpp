// The folder list of a message-file directory.
#include "connectors/qppop/folder_discovery.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "base/ascii.h"
#include "connectors/kit/folder_tag.h"
#include "connectors/qppop/folder_names.h"
#include "connectors/qppop/message_files.h"
#include "platform/directory_search.h"
#include "qp/com_log.h"

namespace qp::qppop {

namespace {

constexpr const char *kInboxName = "SMTP Inbox";

// Adds the folder `name`, whose item files are in `directory` (ends in
// "/"), when the search of the directory with the mail file pattern finds
// anything; its count is of the regular files found (links, hidden and
// special entries are passed over, with a word, by the mail loop).
void addDirectoryFolder(StoreState &state, const std::string &name, const std::string &directory) {
    if (state.FolderList.size() >= kMaxFolders)
        return;
    const std::string pattern = mailFilePattern(state);
    if (state.switches.debug)
        com_Log("debug: finfo search pattern: %s|", (directory + pattern).c_str());
    auto entries = platform::searchDirectory(directory, pattern);
    if (!entries.ok() || entries->empty())
        return;
    int count = 0;
    for (const platform::DirectoryEntry &entry : *entries)
        if (!entry.isHidden && !entry.isDirectory && !entry.isSymbolicLink && !entry.isSpecial)
            ++count;

    StoreFolder folder;
    folder.Name = name;
    for (std::size_t at; (at = findNoCase(folder.Name, ".mbox")) != std::string::npos;)
        folder.Name.erase(at, 5);
    const std::string fitted = fittedName(folder.Name, kMaxReportedFolderName);
    if (fitted != folder.Name) {
        com_Log("QP Warning: the folder name %s is longer than %zu bytes; it is listed as %s", folder.Name.c_str(),
                kMaxReportedFolderName, fitted.c_str());
        folder.Name = fitted;
    }
    folder.Directory = directory;
    folder.SortName = name;
    for (char &c : folder.SortName)
        if (c == '^')
            c = '/';
    folder.FolderType = FolderMail;
    folder.ItemCount = count;
    state.FolderList.push_back(std::move(folder));
}

// A directory entry's level of the folder name: "^" separates the levels,
// so a "^" inside a name becomes "_", as com_Remove_BadChars treats the
// other characters that cannot stand in a folder name.
std::string levelName(const std::string &directory, const std::string &entryName) {
    if (entryName.find('^') == std::string::npos)
        return entryName;
    std::string level = entryName;
    for (char &c : level)
        if (c == '^')
            c = '_';
    com_Log("QP Warning: the folder %s%s holds \"^\", which separates folder levels; it is listed as %s",
            directory.c_str(), entryName.c_str(), level.c_str());
    return level;
}

// The walk of a message-file directory. Real subdirectories are walked as
// they come; symbolic links to directories wait until every real directory
// is known, and are then followed only when they lead into the source tree
// and to a directory not walked yet, so a link never lists a folder twice
// and a link to a folder above it ("ln -s .. loop") cannot loop.
class DirectoryWalk {
public:
    explicit DirectoryWalk(StoreState &state) : state_(state) {}

    void run() {
        root_ = realPath(state_.UserDirectory);
        auto top = platform::describePath(state_.UserDirectory);
        if (root_.empty() || !top.ok())
            return;
        (void)markWalked(*top);
        walk(state_.UserDirectory, "");
        while (!links_.empty() && state_.FolderList.size() < kMaxFolders) {
            PendingLink link = links_.front();
            links_.pop_front();
            follow(link);
        }
    }

private:
    struct PendingLink {
        std::string path; // the link, as found under the source tree
        std::string name; // its folder name
    };

    static std::string realPath(const std::string &path) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(path, error);
        return error ? std::string() : resolved.string();
    }

    // Notes the directory as walked; false when it was walked already.
    bool markWalked(const platform::DirectoryEntry &directory) {
        return walked_.insert({directory.device, directory.inode}).second;
    }

    void walk(const std::string &directory, const std::string &prefix) {
        auto entries = platform::searchDirectory(directory, "*.*");
        if (!entries.ok()) {
            com_Log("QP Warning: %s; its subfolders are not read", entries.message().c_str());
            return;
        }
        for (const platform::DirectoryEntry &entry : *entries) {
            if (!entry.isDirectory || entry.name == "." || entry.name == "..")
                continue;
            // A hidden folder is passed over with a word, as a hidden file is.
            if (entry.name.front() == '.') {
                com_Log("QP Warning: %s%s skipped: a hidden folder (its name begins with \".\")", directory.c_str(),
                        entry.name.c_str());
                continue;
            }
            if (state_.FolderList.size() >= kMaxFolders)
                return;
            const std::string level = levelName(directory, entry.name);
            const std::string name = prefix.empty() ? level : prefix + "^" + level;
            const std::string path = directory + entry.name + "/";
            if (entry.isSymbolicLink) {
                links_.push_back({directory + entry.name, name});
                continue;
            }
            if (!markWalked(entry))
                continue; // a directory mounted twice inside the tree
            addDirectoryFolder(state_, name, path);
            walk(path, name);
        }
    }

    void follow(const PendingLink &link) {
        const std::string target = realPath(link.path);
        if (target.empty()) {
            com_Log("QP Warning: the folder link %s cannot be followed; skipped", link.path.c_str());
            return;
        }
        if (target != root_ && target.compare(0, root_.size() + 1, root_ + "/") != 0) {
            com_Log("QP Warning: the folder link %s leads to %s, outside %s; not followed", link.path.c_str(),
                    target.c_str(), state_.UserDirectory.c_str());
            return;
        }
        const std::string path = link.path + "/";
        auto leadsTo = platform::describePath(path);
        if (!leadsTo.ok()) {
            com_Log("QP Warning: the folder link %s cannot be followed: %s; skipped", link.path.c_str(),
                    leadsTo.message().c_str());
            return;
        }
        if (!markWalked(*leadsTo)) {
            com_Log("QP Warning: the folder link %s leads to %s, which is read already; not followed",
                    link.path.c_str(), target.c_str());
            return;
        }
        addDirectoryFolder(state_, link.name, path);
        walk(path, link.name);
    }

    StoreState &state_;
    std::string root_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> walked_;
    std::deque<PendingLink> links_;
};

} // namespace

void discoverDirectoryFolders(StoreState &state) {
    state.FolderList.clear();
    addDirectoryFolder(state, kInboxName, state.UserDirectory);
    DirectoryWalk(state).run();
    // The list has room for kMaxFolders; a larger tree is cut there.
    if (state.FolderList.size() >= kMaxFolders)
        com_Log("QP Warning: %s holds more than %d folders; the further folders are left out",
                state.UserDirectory.c_str(), static_cast<int>(kMaxFolders));
}

void sortFolders(StoreState &state) {
    std::stable_sort(state.FolderList.begin(), state.FolderList.end(), [](const StoreFolder &a, const StoreFolder &b) {
        return compareNoCase(a.SortName, b.SortName) < 0;
    });
}

void reportFolders(StoreState &state, FolderNameCallback callback) {
    if (state.KerioRoot.empty())
        discoverDirectoryFolders(state);
    sortFolders(state);
    for (const StoreFolder &folder : state.FolderList) {
        std::string text = connector::folderTag(folder.Name, folder.ItemCount, folder.FolderType);
        if (callback)
            callback(text.data());
    }
    com_Log("Folders:");
    for (const StoreFolder &folder : state.FolderList)
        com_Log("Name=%s, path=%s, type=%d, count=%d", folder.SortName.c_str(), folder.Directory.c_str(),
                folder.FolderType, folder.ItemCount);
}

} // namespace qp::qppop
