// The connector's folder table: one `folder_info` entry per folder of the
// mailbox (or drive) that the logon discovered, at most 20,000. The logon
// fills it through one of the discovery routes (the EWS listing, the
// public-folder walk, the Graph routes); GetFolderNames sorts it and reports
// it to the engine, after which a folder number is a position in the sorted
// table; the readers and writers find a folder's id through it; Logoff
// empties it.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "qp/connector.h"

namespace qp::ews {

// The most entries the table holds.
inline constexpr std::size_t kMaxFolders = 20'000;

// One folder. Texts are kept whole here; what crosses into the engine is
// cut at the boundary (GetTrueFolder).
struct folder_info {
    int TotalCount = 0;        // item count of the FolderTag
    std::string DisplayPath;   // EWS listing: the display name after clean-ups; public folders: "/" path
    std::string HierarchyPath; // full path, levels joined by "^"
    std::string SortPath;      // GetFolderNames' sort key
    std::string ListedName;    // EWS listing: the name as the server sent it
    int FolderClass = 0;       // FolderType: 0 mail, 1 contacts, 2 calendar, 3 tasks
    std::string FolderId;      // EWS FolderId, Graph id, drive item id; may be empty
    std::string ParentFolderId;
    std::string SyncState; // the folder's synchronisation state (hasSyncState says whether set)
    bool hasSyncState = false;
    std::string GraphParentId;
    int ChildFolderCount = 0;
    int ChildrenListed = 0;
    int CanEdit = 1;
};

struct FolderTable {
    std::vector<folder_info> entries;
    // Folders that came while the table was full; the logon reports them
    // once (warnFolderTableFull), so that a job never reports success with
    // folders silently missing.
    std::size_t leftOut = 0;
    bool leftOutReported = false;

    bool full() const { return entries.size() >= kMaxFolders; }
    std::size_t size() const { return entries.size(); }
};

// Appends one entry whose DisplayPath, HierarchyPath and SortPath are all
// `path`. Returns false when nothing was added: the table is full (the
// folder is counted in leftOut) or memory ran out ("Unable to allocate
// folder_info" is logged).
[[nodiscard]] bool AddFolderInfo(FolderTable &table, int TotalCount, const std::string &FolderId,
                                 const std::string &GraphParentId, const std::string &path, int FolderClass,
                                 int ChildFolderCount, int CanEdit);

// Appends a ready entry under the same rules as AddFolderInfo (the
// discovery parsers fill all of its fields themselves).
[[nodiscard]] bool addFolderEntry(FolderTable &table, folder_info entry);

// `path` prefixed with the DisplayPath of each ancestor of entry `index`,
// levels joined by "^". An ancestor is the first entry whose FolderId
// equals (case-sensitive) the ParentFolderId; a parent id that names no
// entry (the listing's root) ends the walk, and so does a parent id seen
// before (a cycle), which no server listing has but a damaged one could.
// `ids` (indexFolderIds of the same table) makes the look-up of each
// parent constant-time for a whole table's walk; without it each parent is
// searched for.
using FolderIdIndex = std::unordered_map<std::string, std::size_t>;
std::string JoinParentPath(const FolderTable &table, const std::string &path, std::size_t index,
                           const FolderIdIndex *ids = nullptr);

// Each FolderId of the table with the position of its first entry.
FolderIdIndex indexFolderIds(const FolderTable &table);

// Case-insensitive order of two entries' SortPath (<0, 0, >0).
int CompareFolderSortPath(const folder_info &a, const folder_info &b);

// Sets every entry's SortPath to its HierarchyPath with each "^" as "/",
// so that a folder's subfolders sort directly after it.
void setSortPathsFromHierarchy(FolderTable &table);

// Sorts the table by CompareFolderSortPath (stable, so equal keys keep
// discovery order) and reports each entry's FolderTag ("%s
// {QP:%d:FCLASS:%d}": HierarchyPath, TotalCount, FolderClass) to `report`
// in that order. `debug` adds the "debug:" lines. Returns 0.
int GetFolderNames(FolderTable &table, FolderNameCallback report, bool debug);

// The HierarchyPath of folder `folderNumber`; an empty text when the
// number is outside the table.
std::string GetTrueFolder(const FolderTable &table, int folderNumber);

// The entry point's work: copies the HierarchyPath of folder `folderNumber`
// into `path` (`pathSize` bytes; a longer path is cut, never written past)
// and returns the number; a number outside the table gives an empty path
// and -1.
int copyTrueFolder(const FolderTable &table, int folderNumber, char *path, std::size_t pathSize);

// Logs once "QP Warning:" with the number of folders that did not fit,
// when any did not.
void warnFolderTableFull(FolderTable &table);

// Empties the table (Logoff).
void clearFolderTable(FolderTable &table);

} // namespace qp::ews
