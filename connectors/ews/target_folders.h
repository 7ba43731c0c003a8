// The EWS writer's target folders: a "^" path looked up in the folder
// table (with the /D264 second pass), the class folders that contact,
// calendar and task folders go under, and the levels that do not exist
// yet created top down with CreateFolder, each new folder appended to the
// table so that later look-ups of the job find it.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The EWS FolderClass of a FolderType (0 mail, 1 contacts, 2 calendar, 3
// tasks) and the suffix a name of that class gets when the name is taken.
const char *ewsFolderClass(int folderType);
const char *classSuffix(int folderType);

// The folder table's entry for `wanted` (case-insensitive on the
// HierarchyPath, in table order; under /D264 one second pass: "Sent" for
// "Sent Items" and "Sent Mail", "Trash" for "Deleted Items" and "Deleted
// Mail", else the ListedName of the top-level folders). Returns 1 when it
// has `folderType` (its FolderId is then the target), 2 when it has another
// class, 0 when nothing matches.
int FindFolder(EwsState &state, const std::string &wanted, int folderType);

// Contact, calendar and task paths go under their class folder
// (ContactsFolderName, CalendarFolderName, TasksFolderName) unless they
// begin with it; under /D219 and in public folders the levels are joined
// with "-" instead.
void PrefixClassFolder(const EwsState &state, std::string &path, int folderType);

// Creates the first level of `name` (up to its first "^") under the
// target folder, or under the listing's root when no target is set. On
// success `parentPath` becomes the new folder's path, its id the target
// and the folder an entry of the table. Returns 0 when created, 1 when the
// server answers ErrorFolderExists, 2 on any other failure.
int CreateFolder(EwsState &state, std::string &parentPath, const std::string &name, const std::string &folderClass,
                 int folderType);

// Finds or creates the folder of `path`: a "root^" start keeps the path
// from the record's group folder, `suppress` leading levels go (/D49),
// the group folder (when `groupFolder` is given and is not "root") goes in
// front, a top level of another class goes, a path of another class gets
// the class suffix, and the missing levels are created under the deepest
// existing one. The target id is empty afterwards when that failed.
void SearchCreateFolder(EwsState &state, const std::string *groupFolder, std::string path, int suppress,
                        const std::string &folderClass, int folderType);

} // namespace qp::ews
