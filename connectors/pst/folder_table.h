// The PST connector's folder table: the walk of the store's folder tree
// that lists its folders, and what GetFolderNames and GetTrueFolder report
// of it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "connectors/pst/logon_state.h"
#include "qp/connector.h"

namespace qp::pst {

// `FolderSkipList`: the name prefixes of folders that are not listed,
// compared without regard to case over the prefix's length. Their
// subfolders are listed all the same.
inline constexpr std::array<std::string_view, 18> FolderSkipList = {
    "Search Root",
    "Freebusy Data",
    "IPM_",
    "~MAPISP",
    "Delegates",
    "Drizzle",
    "MSNConCategoriesStream",
    "MSNConStream",
    "NON_IPM",
    "OtoNStream",
    "Root - Public",
    "EFORMS",
    "Organization Forms",
    "Shared Data",
    "Conversation Action Settings",
    "News Feed",
    "Quick Step Settings",
    "RSS Feeds",
};

// True when the name begins with a prefix of FolderSkipList.
bool IsSkipListed(std::string_view name);

// True for the names of the store's system folders (Common Views, Finder,
// Shortcuts, Views, Search Root; case ignored), which are not listed when
// they hold no items: the target gets no empty copies of them.
bool IsEmptySystemFolder(std::string_view name);

// The FolderType of a container class: 2 "IPF.Appointment", 1
// "IPF.Contact", 3 "IPF.Task" (exact, case-sensitive), else 0.
int FolderClassOf(std::string_view containerClass);

// `AddFolderEntry`: appends the entry (its Path already cut to its field)
// and the folder object under the same index. False, after a "QP Warning:"
// the first time, when the table already holds kMaxFolderEntries folders.
bool AddFolderEntry(PstLogonState &state, FolderEntry entry, const fairport::folder &folder);

// `BuildFolderTable`: walks the open store's folder tree from its root
// folder (node 0x122) depth first, in hierarchy-table order, and appends
// every listed folder to the table (`WalkFolder` in folder_table.cpp is
// one folder's step); then gives every entry its SlashPath. Folders not
// listed: the root (level 0) and the top folders (level 1), empty names,
// names beginning with '{', skip-listed names; their subfolders are walked.
// Only hierarchy rows of normal folders (NID type 0x02) are walked. The
// first listed folder of each class fills an empty folder setting.
//
// A folder the library cannot read (its node, name or class) is left out
// with its subtree after "QP Error: cannot read folder <path> (node
// <id>): <reason>"; a folder whose subfolder table cannot be read stays
// listed, without its subtree, after "QP Error: cannot read the
// subfolders of <path> (node <id>): <reason>". A folder node that the
// tree names again (an ancestor, or a folder listed already) is not walked
// again: "QP Warning: folder <path> (node <id>) is named again below
// <path>; it is not walked twice". Past kMaxFolderEntries listed folders
// the walk ends. Never throws for what the file holds.
void BuildFolderTable(PstLogonState &state);

// GetFolderNames: calls `callback` once per entry, in table order, with
// "%s {QP:%d:FCLASS:%d}" of Path, ItemCount and FolderClass.
void ReportFolderNames(const PstLogonState &state, FolderNameCallback callback);

// GetTrueFolder: the entry's Path into `path` (QP_PATH_BUFFER bytes). A
// number outside the table logs "QP Error:" and leaves an empty path.
void TrueFolderPath(const PstLogonState &state, int folderNumber, char *path);

} // namespace qp::pst
