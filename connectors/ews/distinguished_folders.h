// The logon's GetFolder of the eleven distinguished folders: its request
// body, the names the answer gives (the class folders' names and, under
// /D264, the table of English and listed names), and the server's major
// version from the answer's ServerVersionInfo.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The most entries of the English-name table.
inline constexpr std::size_t kMaxDistinguishedFolders = 20;

// The GetFolder body: a FolderShape of BaseShape "Default" and FolderIds
// with one DistinguishedFolderId per folder (inbox, drafts, deleteditems,
// journal, notes, outbox, sentitems, junkemail, calendar, contacts, tasks),
// every element on a line of its own.
std::string distinguishedFoldersBody();

// Reads the GetFolder answer: for each ResponseCode in the request's
// order, the display name that follows a "NoError" code, else "Not Found".
// The calendar's, contacts' and tasks' names become CalendarFolderName,
// ContactsFolderName and TasksFolderName where those are still empty.
// Under /D264 the names go into the English-name table and are logged.
// Under /MAILDEBUG the answer is first copied to the debug folder.
void ReadDistinguishedFolders(EwsState &state, const std::string &responseFile);

// The number after the first double quote behind "MajorVersion" on the
// first line that holds "ServerVersionInfo" and "MajorVersion"; 0 when no
// line does (or the file cannot be read).
int serverMajorVersion(const std::string &responseFile);

// The debug folder of this mailbox: "<log folder>debug/<subfolder>/".
std::string debugFolder(const EwsState &state);

// Copies `file` into the debug folder as `name` and logs `lineStart`
// followed by the copy's path. Nothing when the copy fails.
void copyToDebugFolder(const EwsState &state, const std::string &file, const std::string &name, const char *lineStart);

} // namespace qp::ews
