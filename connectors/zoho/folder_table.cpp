// The folder table.
#include "connectors/zoho/folder_table.h"

#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "qp/com_log.h"

namespace qp::zoho {

namespace {

// "^" is the engine's level separator: inside a level it stands as "/".
std::string levelText(std::string_view level) {
    std::string text(level);
    for (char &c : text)
        if (c == '^')
            c = '/';
    return text;
}

} // namespace

std::string mailFolderName(std::string_view zohoPath) {
    // Only one leading slash goes; left in place, it would make an empty first level.
    if (!zohoPath.empty() && zohoPath.front() == '/')
        zohoPath.remove_prefix(1);
    std::string name;
    for (;;) {
        const std::size_t slash = zohoPath.find('/');
        // The path is split before levelText runs, so a "/" made from "^" is not taken for a
        // separator: "/Inbox/a^b" becomes "Inbox^a/b".
        name += levelText(zohoPath.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        name += '^';
        zohoPath.remove_prefix(slash + 1);
    }
    return name;
}

// A calendar's name is a single level, so its slashes stay as they are and only "^" is replaced.
std::string calendarFolderName(std::string_view name) { return levelText(name); }

ZohoFolder *AddZohoFolder(FolderTable &table, std::string_view name, std::string_view id, int count, int folderClass) {
    if (table.folders.size() >= kMaxFolders) {
        // Each refused folder is counted, but only the first is logged.
        if (table.leftOut++ == 0)
            com_Log("QP Warning: the folder table holds %d folders; folder %s and any later ones are left out",
                    static_cast<int>(kMaxFolders), std::string(name).c_str());
        return nullptr;
    }
    ZohoFolder folder;
    folder.Name = std::string(name);
    folder.Id = std::string(id);
    folder.Path = folder.Name;
    folder.Count = count;
    folder.Class = folderClass;
    table.folders.push_back(std::move(folder));
    // Points into the vector, so it holds only until the next folder is added. Through it a caller
    // can still change Path, which starts out equal to Name.
    return &table.folders.back();
}

int GetFolderNames(const FolderTable &table, FolderNameCallback report) {
    if (!report)
        return 0;
    for (const ZohoFolder &folder : table.folders) {
        // A copy of its own for each folder, because the callback takes a writable char pointer;
        // the text is gone once the callback has returned.
        std::string text = connector::folderTag(folder.Name, folder.Count, folder.Class);
        report(text.data());
    }
    return 0;
}

int GetTrueFolder(const FolderTable &table, int number, char *path) {
    // Emptied before any test, so that a failed call does not leave an earlier path in the buffer.
    if (path)
        path[0] = '\0';
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (number < 0 || static_cast<std::size_t>(number) >= table.folders.size() || !path)
        return 1;
    const std::string &text = table.folders[static_cast<std::size_t>(number)].Path;
    // The size includes the closing zero, so a text of exactly kFolderPathSize bytes is already
    // too long.
    if (text.size() >= kFolderPathSize) {
        // A cut path would name another folder.
        com_Log("QP Error: the path of folder %d is %d bytes long; the engine's path holds %d", number,
                static_cast<int>(text.size()), static_cast<int>(kFolderPathSize - 1));
        return 1;
    }
    (void)copyToBuffer(path, kFolderPathSize, text);
    return 0;
}

} // namespace qp::zoho
