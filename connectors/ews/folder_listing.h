// The EWS folder listing: the FindFolder pages of a mailbox, stored one
// after another in one file, read into the folder table with the rules of
// which folders a migration lists (the reader skips system folders, folder
// classes it cannot read and folders of its own making; /D341 lists one
// class only), then each entry's full path from its parents, and calendar,
// contacts and task folders in the Deleted Items dropped.
#pragma once

#include <cstdio>
#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// What ParseFolders found.
enum class ListingResult {
    Parsed = 0,     // the listing was read
    CannotOpen = 1, // "QP Error: ParseFolders unable to open %s"
    Damaged = 2     // a line too long, a folder block without its end, an id without its closing quote
};

// The four opening tags of folder blocks, with their FolderType.
struct FolderOpeningTags {
    std::string contacts, mail, calendar, tasks;
};
// "<%s:ContactsFolder>", "<%s:Folder>", "<%s:CalendarFolder>",
// "<%s:TasksFolder>" with the namespace prefix.
FolderOpeningTags folderOpeningTags(const std::string &prefix);

// Reads the listing file into the table, sets each new entry's
// HierarchyPath (JoinParentPath) and applies the Deleted Items rule.
// Under /MAILDEBUG or /DATADEBUG the file is first copied to the debug
// folder ("source_folders.xml" on the reader side, "target_folders.xml" on
// the writer side). A damaged listing logs its "QP Error:" line and adds
// nothing from the damaged block on.
ListingResult ParseFolders(EwsState &state, const std::string &path);

// The line parser of ParseFolders: adds one entry per selected folder
// block of `file`. When the table is full the rest of the file is only
// counted (FolderTable::leftOut). `path` names the file in error lines.
ListingResult ParseFolderElements(EwsState &state, std::FILE *file, const std::string &path,
                                  const FolderOpeningTags &tags);

// Removes every entry that is not a mail folder and whose HierarchyPath
// begins with "Deleted Items^" (any case): such folders hold what the user
// deleted, which a migration of calendars, contacts and tasks leaves out.
void removeDeletedClassFolders(FolderTable &table);

} // namespace qp::ews
