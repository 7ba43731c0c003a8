// The folder list of a message-file directory.
#include "connectors/qppop/folder_discovery.h"

#include <algorithm>

#include "connectors/qppop/message_files.h"
#include "connectors/reader_kit/folder_tag.h"
#include "platform/ascii.h"
#include "platform/directory_search.h"
#include "qp/com_log.h"

namespace qp::qppop {

namespace {

constexpr const char *kInboxName = "SMTP Inbox";

// Adds the folder `name` when the search of its directory with the mail
// file pattern finds anything; its count is of the files found.
void addDirectoryFolder(StoreState &state, const std::string &name) {
    if (state.FolderList.size() >= kMaxFolders)
        return;
    std::string directory = equalsNoCase(name, kInboxName) ? state.UserDirectory
                                                                       : state.UserDirectory + name;
    if (directory.back() != '/')
        directory += '/';
    for (char &c : directory)
        if (c == '^')
            c = '/';
    const std::string pattern = mailFilePattern(state);
    if (state.switches.DEBUG)
        com_Log("debug: finfo search pattern: %s|", (directory + pattern).c_str());
    auto entries = platform::searchDirectory(directory, pattern);
    if (!entries.ok() || entries->empty())
        return;
    int count = 0;
    for (const platform::DirectoryEntry &entry : *entries)
        if (!entry.isHidden && !entry.isDirectory)
            ++count;

    StoreFolder folder;
    folder.Name = name;
    for (std::size_t at; (at = findNoCase(folder.Name, ".mbox")) != std::string::npos;)
        folder.Name.erase(at, 5);
    folder.Directory = directory;
    folder.SortName = name;
    for (char &c : folder.SortName)
        if (c == '^')
            c = '/';
    folder.FolderType = FolderMail;
    folder.ItemCount = count;
    state.FolderList.push_back(std::move(folder));
}

void walkDirectoryFolders(StoreState &state, const std::string &directory, const std::string &prefix) {
    auto entries = platform::searchDirectory(directory, "*.*");
    if (!entries.ok())
        return;
    for (const platform::DirectoryEntry &entry : *entries) {
        if (!entry.isDirectory || entry.name.front() == '.')
            continue;
        if (state.FolderList.size() >= kMaxFolders)
            return;
        const std::string name = prefix.empty() ? entry.name : prefix + "^" + entry.name;
        addDirectoryFolder(state, name);
        walkDirectoryFolders(state, directory + entry.name + "/", name);
    }
}

} // namespace

void discoverDirectoryFolders(StoreState &state) {
    state.FolderList.clear();
    addDirectoryFolder(state, kInboxName);
    walkDirectoryFolders(state, state.UserDirectory, "");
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
