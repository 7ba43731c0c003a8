// The connector's folder table: every folder and address book the logon
// found, in the order the reader reports them. The logon fills it from the
// folder list and the address-book list (the offline mode with its
// stand-in entries); GetFolderNames sorts it by name; Logoff empties it.
//
// Paths are built through an index of the folders' ids (the first folder
// listed under an id wins, as a search from the top of the table would
// find), so a deep tree costs one step a level, and the walk up is bounded:
// parent ids that loop end the path with a warning naming the folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qp::gws {

// The folder classes (the system's FolderType).
enum FolderClass { MailFolder = 0, AddressBookFolder = 1, CalendarFolder = 2, TaskFolder = 3 };

struct FolderEntry {
    int ItemCount = 0;
    std::string Name;     // as listed, trailing blanks removed
    std::string Path;     // levels joined by "^"
    std::string SortName; // the name again, for sorting and the log
    int FolderClass = MailFolder;
    bool CountKnown = false; // the list gave the item count
    std::string Id;
    std::string ParentId; // "" for address books
    std::string FolderKind;
};

struct FolderTable {
    static constexpr std::size_t kMaxEntries = 15'000;
    // The longest path kept (a longer one is cut at its end).
    static constexpr std::size_t kMaxPath = 1023;
    std::vector<FolderEntry> entries;
    std::string RootFolderId; // the id of the folder of type "root"
    // Folders and address books that found the table full: the logon
    // reports them, so that a job never looks whole with folders missing.
    int leftOut = 0;
};

// Appends one entry (the name without trailing blanks as Name, Path and
// SortName) while the table holds fewer than kMaxEntries. False when full.
bool AddFolderEntry(FolderTable &table, int folderClass, std::string_view id, std::string_view parentId,
                    std::string_view name, int itemCount, bool countKnown, std::string_view kind);

// Sets the Path of every entry: its ancestors' names, then its own, joined
// by "^". A parent id that no entry has ends the path there; parent ids
// that lead back to a folder already on the way end it too, with a
// "QP Warning:" naming the folder.
void BuildFolderPaths(FolderTable &table);

// The Path one entry gets: `text` (the entry's name) with its ancestors'
// names in front.
std::string BuildFolderPath(const FolderTable &table, std::size_t index);

// The case-insensitive comparison of the entries' SortNames (<0, 0, >0).
int CompareFolderNames(const FolderEntry &a, const FolderEntry &b);

// Sorts the table by SortName; entries that compare equal keep their order.
void SortFolderTable(FolderTable &table);

// The first entry whose Id is `id`, or nullptr.
const FolderEntry *findFolderById(const FolderTable &table, std::string_view id);

} // namespace qp::gws
