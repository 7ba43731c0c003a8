// The folder table.
#include "connectors/ews/folder_table.h"

#include <algorithm>
#include <new>
#include <set>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "qp/com_log.h"

namespace qp::ews {

// Fills, sorts and reads the folder table. Entries arrive through addFolderEntry, directly or by
// way of AddFolderInfo; one that finds the table full is only counted, and warnFolderTableFull
// reports the count. JoinParentPath climbs from an entry to its ancestors, and its index holds
// positions, so it must be built anew after entries are sorted or removed. SortPath has to be
// filled before GetFolderNames sorts by it, and from then on the numbers given to GetTrueFolder
// and copyTrueFolder mean places in that order.
bool addFolderEntry(FolderTable &table, folder_info entry) {
    if (table.full()) {
        ++table.leftOut;
        return false;
    }
    try {
        table.entries.push_back(std::move(entry));
    } catch (const std::bad_alloc &) {
        com_Log("Unable to allocate folder_info");
        return false;
    }
    return true;
}

bool AddFolderInfo(FolderTable &table, int TotalCount, const std::string &FolderId, const std::string &GraphParentId,
                   const std::string &path, int FolderClass, int ChildFolderCount, int CanEdit) {
    if (table.full()) {
        ++table.leftOut;
        return false;
    }
    // Copying the texts can run out of memory before addFolderEntry and its own handler are
    // reached.
    try {
        folder_info entry;
        entry.TotalCount = TotalCount;
        entry.DisplayPath = path;
        entry.HierarchyPath = path;
        entry.SortPath = path;
        entry.FolderClass = FolderClass;
        entry.FolderId = FolderId;
        entry.GraphParentId = GraphParentId;
        entry.ChildFolderCount = ChildFolderCount;
        entry.CanEdit = CanEdit;
        return addFolderEntry(table, std::move(entry));
    } catch (const std::bad_alloc &) {
        com_Log("Unable to allocate folder_info");
        return false;
    }
}

FolderIdIndex indexFolderIds(const FolderTable &table) {
    FolderIdIndex ids;
    // emplace leaves an existing key alone, so of two entries with one id the first counts, as in
    // the search of JoinParentPath.
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        (void)ids.emplace(table.entries[i].FolderId, i);
    return ids;
}

std::string JoinParentPath(const FolderTable &table, const std::string &path, std::size_t index,
                           const FolderIdIndex *ids) {
    std::string joined = path;
    if (index >= table.entries.size())
        return joined;
    // Starting with the entry itself ends the walk at once for a folder that is its own parent. If
    // X and Y name each other, the walk from X gives "Y^X" and stops.
    std::set<std::size_t> visited{index};
    std::size_t current = index;
    for (;;) {
        const std::string &parentId = table.entries[current].ParentFolderId;
        if (parentId.empty())
            break;
        std::size_t parentIndex = 0;
        if (ids) {
            auto found = ids->find(parentId);
            if (found == ids->end())
                break;
            parentIndex = found->second;
        } else {
            auto parent = std::find_if(table.entries.begin(), table.entries.end(),
                                       [&](const folder_info &entry) { return entry.FolderId == parentId; });
            if (parent == table.entries.end())
                break;
            parentIndex = static_cast<std::size_t>(parent - table.entries.begin());
        }
        if (!visited.insert(parentIndex).second)
            break;
        // Uses DisplayPath because HierarchyPath may already contain the ancestors. For "B" in "A"
        // in "Inbox" the text grows from "B" to "A^B" to "Inbox^A^B".
        joined = table.entries[parentIndex].DisplayPath + "^" + joined;
        current = parentIndex;
    }
    return joined;
}

int CompareFolderSortPath(const folder_info &a, const folder_info &b) { return compareNoCase(a.SortPath, b.SortPath); }

void setSortPathsFromHierarchy(FolderTable &table) {
    for (folder_info &entry : table.entries) {
        entry.SortPath = entry.HierarchyPath;
        // "/" sorts before digits, "^" after them: "Inbox/A" comes before "Inbox2", where
        // "Inbox^A" would come after it.
        std::replace(entry.SortPath.begin(), entry.SortPath.end(), '^', '/');
    }
}

int GetFolderNames(FolderTable &table, FolderNameCallback report, bool debug) {
    if (debug)
        com_Log("debug: at GetFolderNames, nfolder=%d", static_cast<int>(table.entries.size()));
    std::stable_sort(table.entries.begin(), table.entries.end(),
                     [](const folder_info &a, const folder_info &b) { return CompareFolderSortPath(a, b) < 0; });
    if (report) {
        for (const folder_info &entry : table.entries) {
            std::string text = connector::folderTag(entry.HierarchyPath, entry.TotalCount, entry.FolderClass);
            // The copy lives for this pass of the loop only, so a callback must copy what it wants
            // to keep.
            std::vector<char> buffer(text.begin(), text.end());
            buffer.push_back('\0');
            report(buffer.data());
        }
    }
    if (debug)
        com_Log("debug: end GetFolderNames");
    return 0;
}

std::string GetTrueFolder(const FolderTable &table, int folderNumber) {
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= table.entries.size())
        return {};
    return table.entries[static_cast<std::size_t>(folderNumber)].HierarchyPath;
}

int copyTrueFolder(const FolderTable &table, int folderNumber, char *path, std::size_t pathSize) {
    // Kept apart from the path, since an entry with an empty path is still in the table; the
    // number is returned even when path is null.
    const bool inTable = folderNumber >= 0 && static_cast<std::size_t>(folderNumber) < table.entries.size();
    if (path && pathSize > 0)
        (void)copyToBuffer(path, pathSize, GetTrueFolder(table, folderNumber));
    return inTable ? folderNumber : -1;
}

void warnFolderTableFull(FolderTable &table) {
    if (table.leftOut == 0 || table.leftOutReported)
        return;
    com_Log("QP Warning: the folder table holds at most %d folders, %zu folders were left out",
            static_cast<int>(kMaxFolders), table.leftOut);
    table.leftOutReported = true;
}

// Also resets leftOut and leftOutReported, so a later overflow is reported again.
void clearFolderTable(FolderTable &table) { table = FolderTable{}; }

} // namespace qp::ews
