// The connector's folder table: one WorkMailFolder entry per folder below
// the search root, read at logon from the stored FindFolder pages
// (ParseFolders) and given its full path by walking the parent links from
// the root (BuildFolderPaths). The reader reports it to the engine
// (GetFolderNames, GetTrueFolder); the default contacts, calendar and
// tasks folders are taken from it; Logoff empties it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qp/connector.h"

namespace qp::amz {

// The most entries the table holds (folders the writer creates count too).
inline constexpr std::size_t kMaxFolders = 15'000;
// The longest display name and id kept as read, and the longest path.
inline constexpr std::size_t kMaxFolderNameLength = 511;
inline constexpr std::size_t kMaxFolderIdLength = 500;
inline constexpr std::size_t kMaxFolderPathLength = 1023;
// The longest line of a stored answer that is read; a longer one is
// skipped whole.
inline constexpr std::size_t kFolderLineLimit = 2000;
inline constexpr char kSeparator = '^';

struct WorkMailFolder {
    int ItemCount = 0;       // "TotalCount"
    int ChildCount = 0;      // "ChildFolderCount"
    std::string Name;        // display name, entities decoded
    std::string Path;        // levels joined by "^", no leading separator
    std::string DisplayPath; // the Path as logs show it: "^" as "/", a "/" as "//"
    int FolderClass = 0;     // 0 mail, 1 contacts, 2 calendar, 3 tasks
    std::string FolderId;
    std::string ParentId;
};

struct FolderTable {
    std::vector<WorkMailFolder> entries;
    std::size_t leftOut = 0; // folders that came while the table was full

    bool full() const { return entries.size() >= kMaxFolders; }
    std::size_t size() const { return entries.size(); }
};

// The system folders a reader's table leaves out (exact display names).
bool isLeftOutSystemFolder(std::string_view displayName);

// The folder class of a FolderClass text (any case): "IPF.Note" 0,
// "IPF.Contact" 1, "IPF.Appointment" 2, "IPF.Task" 3; -1 for any other.
int folderClassOf(std::string_view text);

// Reads the line-broken FindFolder file `path` into the table (appending),
// leaving out a reader's system folders, then gives every entry below
// `rootId` its Path and DisplayPath (BuildFolderPaths) and logs
// "WorkMail folder: %s, type=%d, count=%d" per entry. Entries whose parent
// is never reached from the root (those under a left-out system folder, or
// parent ids in a cycle) are left out too, and a full table is reported in
// one "QP Warning:" line. Returns 0, or 1 when the file cannot be opened
// ("QP Warning: ParseFolders unable to open %s").
int ParseFolders(FolderTable &table, const std::string &path, const std::string &rootId, bool reader);

// Gives every entry below `parentId` its Path (prefixed by `prefix`) and
// DisplayPath. A folder whose ChildCount is 0 is not searched for
// children. Each entry is visited once, so ids that repeat or name each
// other in a cycle end the walk.
void BuildFolderPaths(FolderTable &table, const std::string &parentId, const std::string &prefix);

// The DisplayPath of a "^" path: "/" becomes "//", then "^" becomes "/"
// (the engine's com_DelimToSlash).
std::string displayPathOf(std::string_view path);

// The first entry of `folderClass`'s Path; "" when none.
std::string firstPathOfClass(const FolderTable &table, int folderClass);

// GetFolderNames: sorts the table by DisplayPath (any case; stable) and
// reports each entry as "%s {QP:%d:FCLASS:%d}" (Path, ItemCount,
// FolderClass). Returns 0.
int GetFolderNames(FolderTable &table, FolderNameCallback report, bool debug);

// GetTrueFolder: copies the Path of entry `folderNumber` into `path`
// (`pathSize` bytes, cut, never written past) and returns the number; a
// number outside the table gives "" and -1.
int copyTrueFolder(const FolderTable &table, int folderNumber, char *path, std::size_t pathSize);

void clearFolderTable(FolderTable &table);

} // namespace qp::amz
